#!/usr/bin/env bash
# Keeps the files we own (the data folder's state files, installed pet forms,
# the login entry in ~/.config/autostart) behind the state-file layer
# (core/state_file.h): it reads them without following a link, without
# waiting on a FIFO and within a size limit, and writes them whole. So the
# program opens files directly in the files listed below only, each of which
# says what it opens; a direct open anywhere else fails the run with its line.
# Tests, benchmarks, fuzz targets and test fixtures are not checked.
set -euo pipefail
cd "$(dirname "$0")/../.."

declare -A allowed=(
  [core/state_file.cpp]="the state-file layer itself"
  [core/crash/crash_recorder.cpp]="the crash file from a signal handler, where the layer cannot run; no link followed"
  [core/plist/plist.cpp]="property lists of other programs, with a size limit"
  [app/instance/instance.cpp]="the data folder as an O_PATH descriptor for the instance socket"
  [app/shell/entry.cpp]="/dev/null"
  [app/tools/x11_probe.cpp]="/dev/null (a diagnostic tool)"
  [app/context/embed_tool.cpp]="build inputs and outputs (a build tool)"
  [app/peek/preview_asset.cpp]="the user's file admitted to the preview"
  [app/peek/pdf_pages.cpp]="the user's PDF admitted to the preview; no link followed, regular files only"
  [modules/pet_desktop/tabby/tabby_draw.cpp]="build inputs and outputs (a build tool)"
  [modules/pet_desktop/pet_form.cpp]="an installed form's folders as descriptors; the files go through the layer"
  [modules/pet_desktop/mibo_package.cpp]="a package the user opened; new files in a staging folder made by the install"
  [modules/pet_desktop/pet_system_linux.cpp]="thermal zones in /sys"
  [modules/browser_extensions/extension_scanner.cpp]="browsers' files, with a size limit"
  [platform/basics/basics_linux.cpp]="/etc/os-release"
  [platform/content/content_hash.cpp]="the user's files being compared"
  [platform/disk/places_linux.cpp]="/proc/self/mountinfo"
  [platform/disk/walk.cpp]="the user's folders being scanned"
  [platform/focus/focus_mode.cpp]="the system's focus state"
  [platform/https/test_tls_server.cpp]="a test server's certificate files"
  [platform/media/capture_probes_linux.cpp]="the sound system's files in /proc"
  [platform/net/proc_net.cpp]="socket tables in /proc"
  [platform/net/process_records.cpp]="process files in /proc and /etc/login.defs"
  [platform/office/zip_archive.cpp]="the user's documents"
  [platform/probes/probes_linux.cpp]="/proc files"
  [platform/search/tool/content_match.cpp]="the user's files being searched"
  [platform/search/tool/find_main.cpp]="/proc/self/mountinfo"
  [platform/search/tool/search_plan.cpp]="/proc/self/mountinfo"
  [platform/search/tool/index_search.cpp]="the user's folders, listed to check the name index against the disk"
  [platform/search/tool/name_index.cpp]="the name index in the cache folder, mapped: no link followed, checked to be a regular file of this user before use"
  [platform/search/tool/walk_backend.cpp]="the user's folders being searched"
  [platform/signature/signature_linux.cpp]="programs and dpkg's records"
  [platform/startup/systemd_units.cpp]="systemd's unit files"
  [platform/startup/xdg_autostart.cpp]="other programs' autostart entries"
)

# A system call or library function that opens a path, or a stream on one;
# the link-following reader read_file is for outside files only.
pattern='(^|[^A-Za-z0-9_])::(open|openat|creat|fopen|freopen)\(|(^|[^A-Za-z0-9_:.>])(open|openat|creat|fopen)\("|std::(fopen|freopen)\(|std::(i|o)?fstream\b|(^|[^A-Za-z0-9_])read_file\(|g_file_(get|set)_contents|g_key_file_(load_from|save_to)_file|g_mapped_file_new'

bad=0
while IFS= read -r hit; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest#*:}"
  [[ "$line" =~ ^[[:space:]]*// ]] && continue
  [[ -n "${allowed[$file]:-}" ]] && continue
  echo "state files: $file opens a file directly: ${line#"${line%%[![:space:]]*}"}" >&2
  bad=$((bad + 1))
done < <(
  excludes=(':!*_test.cpp' ':!*_bench.cpp' ':!*_fuzzer.cpp' ':!*/testing/*' ':!*test_support*' ':!*/bench/*'
    ':!core/atomic_file.h')
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git grep --untracked -nE "$pattern" -- 'core/*.cpp' 'core/*.h' 'platform/*.cpp' 'platform/*.h' \
      'modules/*.cpp' 'modules/*.h' 'app/*.cpp' 'app/*.h' "${excludes[@]}" || true
  else
    grep -rnE --include='*.cpp' --include='*.h' --exclude='*_test.cpp' --exclude='*_bench.cpp' \
      --exclude='*_fuzzer.cpp' --exclude='*test_support*' --exclude='atomic_file.h' --exclude-dir=testing \
      --exclude-dir=bench "$pattern" core platform modules app || true
  fi
)

if ((bad)); then
  echo "state files: $bad direct open(s); read and write our own files with core/state_file.h," \
    "or list a reader of outside files in $0 with what it opens" >&2
  exit 1
fi
echo "state files: our own files are opened through the state-file layer only"
