// A scripted SignatureChecker for tests: verdicts by path, every check
// counted, and an optional pause so a test can hold checks while it acts.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <condition_variable>

#include "platform/signature/signature_checker.h"

namespace tw {

class FakeSignatureChecker : public SignatureChecker {
 public:
  // A path not in the map gets no verdict.
  std::map<std::string, std::optional<Signature>> verdicts;

  std::unique_ptr<SignatureBatch> begin(std::span<const std::string> paths) const override;

  // How many single checks ran, in total and per path.
  size_t checks() const;
  size_t checks_of(const std::string& path) const;

  // While held, checks wait; release() lets them (and later ones) go.
  void hold();
  void release();
  // Waits until at least `n` checks have started.
  void wait_started(size_t n) const;

 private:
  friend class FakeSignatureBatch;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::map<std::string, size_t> counts_;
  mutable size_t started_ = 0;
  bool held_ = false;
};

}  // namespace tw
