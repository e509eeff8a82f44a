// The package manager's record as the signature of a program file.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/atomic_file.h"
#include "platform/signature/dpkg_record.h"
#include "platform/signature/signature_checker.h"

namespace tw {

namespace {

namespace fs = std::filesystem;

// dpkg's status and the md5sums and file lists of its packages: the largest
// run to a few megabytes (a package of 100,000 files).
constexpr uint64_t kMaxDpkgFileBytes = 64ull << 20;

// The MD5 of a regular file's bytes in lower-case hex, or none when the file
// cannot be read.
std::optional<std::string> file_md5(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  std::vector<unsigned char> buf(1 << 16);
  while (ok) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n)) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  EVP_MD_CTX_free(ctx);
  ::close(fd);
  if (!ok) return std::nullopt;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

// The names to look a program up under, in order: as written (with its
// merged-/usr twin), then the file it resolves to. A symbolic link is not in
// dpkg's checksums, the file behind it is.
std::vector<std::string> lookup_names(const std::string& path) {
  std::vector<std::string> names = dpkg::path_aliases(path);
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) && path != resolved) {
    for (auto& alias : dpkg::path_aliases(resolved)) names.push_back(std::move(alias));
  }
  return names;
}

bool examinable(const std::string& path) {
  // Only absolute paths: a relative one would be examined against our own
  // working folder, which says nothing about the program.
  return !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
}

class DpkgBatch : public SignatureBatch {
 public:
  DpkgBatch(fs::path info, std::unordered_map<std::string, std::vector<std::string>> owners,
            std::vector<dpkg::PackageRecord> records)
      : info_(std::move(info)), owners_(std::move(owners)), records_(std::move(records)) {}

  std::optional<Signature> code_signature(const std::string& path) const override {
    if (!examinable(path)) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    for (const std::string& name : lookup_names(path)) {
      auto it = owners_.find(name);
      if (it == owners_.end()) continue;
      for (const std::string& stem : it->second) {
        const dpkg::PackageRecord* record = record_of(stem);
        std::optional<std::string> expected;
        if (auto text = read_file(info_ / (stem + ".md5sums"), kMaxDpkgFileBytes); text.ok()) expected = dpkg::md5sum_for(*text, name);
        if (!expected && record) {
          if (auto c = record->conffiles.find(name); c != record->conffiles.end()) expected = c->second;
        }
        if (!expected) continue;
        std::optional<std::string> actual = file_md5(path);
        if (!actual) return std::nullopt;
        std::optional<std::string> signer;
        if (record && !record->maintainer.empty()) signer = record->maintainer;
        if (*actual == *expected) return Signature{Signature::Valid{signer, false}};
        return Signature{Signature::Invalid{InvalidReason::tampered, signer}};
      }
    }
    // A file no package installed has nobody to vouch for it. One that a
    // package owns without a recorded checksum cannot be confirmed either.
    return Signature{Signature::Unsigned{}};
  }

 private:
  const dpkg::PackageRecord* record_of(const std::string& stem) const {
    auto [name, arch] = dpkg::split_stem(stem);
    for (const auto& r : records_) {
      if (r.package == name && (arch.empty() || r.architecture == arch)) return &r;
    }
    return nullptr;
  }

  fs::path info_;
  std::unordered_map<std::string, std::vector<std::string>> owners_;
  std::vector<dpkg::PackageRecord> records_;
};

class DpkgChecker : public SignatureChecker {
 public:
  explicit DpkgChecker(fs::path root) : root_(std::move(root)) {}

  std::unique_ptr<SignatureBatch> begin(std::span<const std::string> paths) const override {
    const fs::path info = root_ / "info";
    std::unordered_set<std::string> wanted;
    for (const auto& p : paths) {
      if (!examinable(p)) continue;
      for (auto& name : lookup_names(p)) wanted.insert(std::move(name));
    }
    // One pass over every package's file list finds the owners of all the
    // wanted names at once.
    std::unordered_map<std::string, std::vector<std::string>> owners;
    std::set<std::string> packages;
    std::error_code ec;
    if (!wanted.empty()) {
      for (fs::directory_iterator it(info, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        if (file.extension() != ".list") continue;
        auto text = read_file(file, kMaxDpkgFileBytes);
        if (!text.ok()) continue;
        std::string stem = file.stem().string();
        std::string_view rest = *text;
        while (!rest.empty()) {
          size_t nl = rest.find('\n');
          std::string_view line = rest.substr(0, nl);
          if (wanted.count(std::string(line))) {
            owners[std::string(line)].push_back(stem);
            packages.insert(dpkg::split_stem(stem).first);
          }
          if (nl == std::string_view::npos) break;
          rest.remove_prefix(nl + 1);
        }
      }
    }
    std::vector<dpkg::PackageRecord> records;
    if (!packages.empty()) {
      if (auto status = read_file(root_ / "status", kMaxDpkgFileBytes); status.ok()) records = dpkg::parse_status(*status, packages);
    }
    return std::make_unique<DpkgBatch>(info, std::move(owners), std::move(records));
  }

 private:
  fs::path root_;
};

}  // namespace

std::unique_ptr<SignatureChecker> make_dpkg_signature_checker(fs::path dpkg_root) {
  return std::make_unique<DpkgChecker>(std::move(dpkg_root));
}

}  // namespace tw
