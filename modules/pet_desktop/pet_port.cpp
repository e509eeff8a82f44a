/*
 * Carries pet window work over to the runner's jobs, where the views are looked up and called.
 * Commands go through post and return without a result; the screen query and the two registrations
 * go through ask, which blocks the caller until the answer or a deadline. Each job looks the views
 * up when it runs, not when it is posted, and does nothing to them if there are none by then.
 */
#include "modules/pet_desktop/pet_port.h"

#include <future>
#include <memory>

#include "platform/pet_view/pet_views.h"

namespace tw {

namespace {

constexpr auto kScreenDeadline = std::chrono::seconds(2);
constexpr auto kReplyDeadline = std::chrono::seconds(5);

// Posts `ask` and waits for its answer until the deadline. The promise lives
// with the job, so an answer given after the wait ended goes nowhere.
template <class T, class F>
std::optional<T> ask(const MainRunner& runner, std::chrono::seconds deadline, F&& question) {
  // The caller's own reference keeps the promise alive during the wait, so a job dropped unrun
  // ends in a timeout, not a broken_promise exception.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  if (!runner) return std::nullopt;
  (*runner)([promise, question = std::forward<F>(question)]() mutable { promise->set_value(question()); });
  // Giving up does not withdraw the job: it may still run later and take effect.
  if (answer.wait_for(deadline) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace

void MainThreadPetPort::post(Job job) {
  // Without a runner the job is dropped silently.
  if (runner_) (*runner_)(std::move(job));
}

void MainThreadPetPort::close_all_pets() {
  post([] {
    if (auto* v = main_pet_views()) v->close_all_pets();
  });
}

void MainThreadPetPort::show_all_pets(bool shown) {
  post([shown] {
    if (auto* v = main_pet_views()) v->show_all_pets(shown);
  });
}

void MainThreadPetPort::set_in_fullscreen(bool in_fullscreen) {
  post([in_fullscreen] {
    if (auto* v = main_pet_views()) v->set_in_fullscreen(in_fullscreen);
  });
}

void MainThreadPetPort::set_pets_hidden(bool hidden) {
  post([hidden] {
    if (auto* v = main_pet_views()) v->set_pets_hidden(hidden);
  });
}

// No runner or a timeout gives nullopt; missing views give an empty list.
std::optional<std::vector<PetScreen>> MainThreadPetPort::screen_query(bool in_fullscreen) {
  return ask<std::vector<PetScreen>>(runner_, kScreenDeadline, [in_fullscreen] {
    auto* v = main_pet_views();
    return v ? v->screen_query(in_fullscreen) : std::vector<PetScreen>{};
  });
}

bool MainThreadPetPort::register_form_images(std::vector<PetImageRef> frames, double scale, uint32_t form_no) {
  // False also covers no runner, no views and a late answer, so it means unconfirmed, not
  // necessarily unregistered.
  return ask<bool>(runner_, kReplyDeadline,
                   [frames = std::move(frames), scale, form_no]() mutable {
                     auto* v = main_pet_views();
                     return v && v->register_form_images(std::move(frames), scale, form_no);
                   })
      .value_or(false);
}

bool MainThreadPetPort::register_pet(uint64_t pet_no, uint32_t form_no) {
  return ask<bool>(runner_, kReplyDeadline,
                   [pet_no, form_no] {
                     auto* v = main_pet_views();
                     return v && v->register_pet(pet_no, form_no);
                   })
      .value_or(false);
}

void MainThreadPetPort::remove_pet_window(uint64_t pet_no) {
  post([pet_no] {
    if (auto* v = main_pet_views()) v->remove_pet_window(pet_no);
  });
}

void MainThreadPetPort::remove_form_images(uint32_t form_no) {
  post([form_no] {
    if (auto* v = main_pet_views()) v->remove_form_images(form_no);
  });
}

void MainThreadPetPort::apply_pet_updates(std::vector<PetUpdate> updates) {
  // Mutable lets the job move its captured updates on; a const capture would be copied.
  post([updates = std::move(updates)]() mutable {
    if (auto* v = main_pet_views()) v->apply_pet_updates(std::move(updates));
  });
}

}  // namespace tw
