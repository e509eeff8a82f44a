#include <oneapi/tbb/parallel_for.h>

#include <unordered_map>

#include "core/pool/work_pool.h"
#include "platform/signature/signature_checker.h"

namespace tw {

std::vector<std::optional<Signature>> check_program_signatures(const std::vector<ProgramRef>& programs,
                                                               const SignatureChecker& checker) {
  // Texts compare byte for byte; the first occurrence counts.
  std::vector<std::string> distinct;
  std::unordered_map<std::string, size_t> index;
  for (const ProgramRef& p : programs) {
    if (p.program && p.exists && index.emplace(*p.program, distinct.size()).second) distinct.push_back(*p.program);
  }
  std::vector<std::optional<Signature>> verdicts(distinct.size());
  if (!distinct.empty()) {
    auto batch = checker.begin(distinct);
    // One task per program: each check reads (and may hash) a whole file,
    // so the pool balances them itself.
    WorkPool::shared().run([&] {
      tbb::parallel_for(size_t{0}, distinct.size(),
                        [&](size_t i) { verdicts[i] = batch->code_signature(distinct[i]); });
    });
  }
  std::vector<std::optional<Signature>> out;
  out.reserve(programs.size());
  for (const ProgramRef& p : programs) {
    auto it = p.program ? index.find(*p.program) : index.end();
    if (it != index.end()) out.push_back(verdicts[it->second]);
    else out.emplace_back();
  }
  return out;
}

}  // namespace tw
