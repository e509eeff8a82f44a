// Who vouches for a program file. The macOS edition asks the code-signing
// service; on Linux the package manager's record stands in for a signature:
// a file that a Debian package installed and whose checksum still matches
// that record is valid (the signer is the package's maintainer), a file whose
// checksum differs is invalid (tampered), and a file no package owns is
// unsigned. The check reads files only and runs nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/signature/signature.h"

namespace tw {

// The checks of one list of programs. `code_signature` may be called from
// several threads at once.
class SignatureBatch {
 public:
  virtual ~SignatureBatch() = default;
  // None when the file does not exist or cannot be examined.
  virtual std::optional<Signature> code_signature(const std::string& path) const = 0;
};

class SignatureChecker {
 public:
  virtual ~SignatureChecker() = default;
  // Readies the checks of these distinct paths; a checker that consults a
  // shared record reads it here, once for the whole list.
  virtual std::unique_ptr<SignatureBatch> begin(std::span<const std::string> paths) const = 0;
};

// The Linux checker over the dpkg database at `dpkg_root` (info/*.list,
// info/*.md5sums and the status file).
std::unique_ptr<SignatureChecker> make_dpkg_signature_checker(
    std::filesystem::path dpkg_root = "/var/lib/dpkg");

// One entry of a list to check: the program (null when there is none) and
// whether it exists.
struct ProgramRef {
  const std::string* program = nullptr;
  bool exists = false;
};

// Checks every distinct existing program once, spread over the shared work
// pool, and answers one verdict per entry in entry order. An entry gets the
// verdict of its program's text; entries without a program, and those whose
// text no existing entry has, get none.
std::vector<std::optional<Signature>> check_program_signatures(const std::vector<ProgramRef>& programs,
                                                               const SignatureChecker& checker);

}  // namespace tw
