/*
 * Answers checks from a prepared map and counts them, with a gate that can stop them midway. The
 * batches refer back to their checker, which must outlive them. One mutex guards the counters and
 * the gate, and one condition variable serves both held checks and waiting tests.
 */
#include "platform/signature/signature_fake.h"

namespace tw {

class FakeSignatureBatch : public SignatureBatch {
 public:
  explicit FakeSignatureBatch(const FakeSignatureChecker& owner) : owner_(owner) {}

  std::optional<Signature> code_signature(const std::string& path) const override {
    std::unique_lock lock(owner_.mu_);
    // Counted before the gate, so wait_started() can return while checks are held; counts_ grows
    // only after it.
    ++owner_.started_;
    owner_.cv_.notify_all();
    owner_.cv_.wait(lock, [&] { return !owner_.held_; });
    ++owner_.counts_[path];
    auto it = owner_.verdicts.find(path);
    return it == owner_.verdicts.end() ? std::nullopt : it->second;
  }

 private:
  const FakeSignatureChecker& owner_;
};

std::unique_ptr<SignatureBatch> FakeSignatureChecker::begin(std::span<const std::string>) const {
  return std::make_unique<FakeSignatureBatch>(*this);
}

size_t FakeSignatureChecker::checks() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& [path, count] : counts_) n += count;
  return n;
}

size_t FakeSignatureChecker::checks_of(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void FakeSignatureChecker::hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void FakeSignatureChecker::release() {
  std::lock_guard lock(mu_);
  held_ = false;
  // Wakes all waiters, since several checks may be held at once.
  cv_.notify_all();
}

void FakeSignatureChecker::wait_started(size_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return started_ >= n; });
}

}  // namespace tw
