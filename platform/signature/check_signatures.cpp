#include <tbb/parallel_for.h>

#include <unordered_map>

#include "platform/signature/signature_checker.h"

namespace tw {

std::vector<std::optional<Signature>> check_program_signatures(
    const std::vector<const std::string*>& programs, const SignatureChecker& checker) {
  std::vector<std::string> distinct;
  std::unordered_map<std::string, size_t> index;
  for (const std::string* p : programs) {
    if (p && index.emplace(*p, distinct.size()).second) distinct.push_back(*p);
  }
  std::vector<std::optional<Signature>> verdicts(distinct.size());
  if (!distinct.empty()) {
    auto batch = checker.begin(distinct);
    // One task per program: each check reads (and may hash) a whole file,
    // so the pool balances them itself.
    tbb::parallel_for(size_t{0}, distinct.size(),
                      [&](size_t i) { verdicts[i] = batch->code_signature(distinct[i]); });
  }
  std::vector<std::optional<Signature>> out;
  out.reserve(programs.size());
  for (const std::string* p : programs) {
    if (p) out.push_back(verdicts[index.at(*p)]);
    else out.emplace_back();
  }
  return out;
}

}  // namespace tw
