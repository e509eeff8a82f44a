# The desktop's side of installing and removing Tidewell, in script mode:
# included by `cmake --install` (app/shell/CMakeLists.txt) and by the removal
# script the build writes (build/uninstall.cmake).

# `dir` (an install folder such as bin or share, or an absolute one) below
# `prefix`, in `out`.
function(tidewell_install_path prefix dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# `program` as the first word of a desktop entry's Exec line: a literal %
# doubled, and a path that holds a reserved character (a space, a quote, a
# shell character) quoted, with the escapes the entry format asks for.
function(tidewell_desktop_exec program out)
  string(REPLACE "%" "%%" word "${program}")
  string(FIND "${word}" " " space)
  if(space GREATER -1 OR word MATCHES "[\t\n\"'\\<>~|&;$*?#`()]")
    # Inside the quotes \ " ` $ take a backslash; every backslash is then
    # doubled, as the entry's string values escape it once more.
    foreach(c "\\" "\"" "`" "$")
      string(REPLACE "${c}" "\\${c}" word "${word}")
    endforeach()
    string(REPLACE "\\" "\\\\" word "${word}")
    set(word "\"${word}\"")
  endif()
  set(${out} "${word}" PARENT_SCOPE)
endfunction()

# Points the installed menu entry at the installed program by its full path.
# A bare name is looked for on the desktop session's PATH, which need not hold
# the folder of a user's own prefix (~/.local/bin): GLib then drops the entry,
# and with it the menu item and the handler of pet packages.
function(tidewell_point_desktop_entry entry program)
  file(READ "${entry}" text)
  tidewell_desktop_exec("${program}" exec)
  string(REPLACE "\nExec=tidewell " "\nExec=${exec} " pointed "${text}")
  if(pointed STREQUAL text)
    message(FATAL_ERROR "${entry} has no line \"Exec=tidewell ...\" to point at ${program}")
  endif()
  file(WRITE "${entry}" "${pointed}")
endfunction()

# The desktop reads the file type, the menu entry and the icon from caches
# under `share`; this brings them up to date with what is there now. A cache
# tool that is missing is passed over.
function(tidewell_refresh_desktop_caches share)
  foreach(step "update-mime-database;${share}/mime"
               "update-desktop-database;-q;${share}/applications"
               "gtk-update-icon-cache;-q;-t;-f;${share}/icons/hicolor")
    list(GET step 0 tool)
    find_program(found_${tool} ${tool})
    if(found_${tool})
      message(STATUS "Updating: ${step}")
      list(REMOVE_AT step 0)
      execute_process(COMMAND ${found_${tool}} ${step} RESULT_VARIABLE failed)
      if(failed)
        message(WARNING "${tool} failed; the desktop may not know of the change to Tidewell until the next login")
      endif()
    endif()
  endforeach()
endfunction()

# Removes every file `cmake --install` listed in `manifest`, then brings the
# caches of the share folder the menu entry was in up to date, so the desktop
# forgets the menu entry, the pet package type and the icon at once.
function(tidewell_uninstall manifest)
  if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "Nothing to remove: ${manifest} is missing (cmake --install writes it)")
  endif()
  file(STRINGS "${manifest}" files)
  set(share "")
  foreach(file IN LISTS files)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(STATUS "Removing: ${file}")
      file(REMOVE "${file}")
    endif()
    if(file MATCHES "^(.*)/applications/com\\.tidewell\\.desktop\\.desktop$")
      set(share "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(share)
    tidewell_refresh_desktop_caches("${share}")
  endif()
endfunction()
