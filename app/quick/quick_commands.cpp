#include "app/quick/quick_commands.h"

namespace tw {

void add_quick_commands(Dispatcher& d, QuickPanel& panel, std::function<void(std::function<void()>)> post_to_main) {
  d.add("quick_resize", RunOn::main_thread, [&panel](const CallContext&, const Json& args) {
    // Read as the bridge reads f32s: a huge height becomes an infinity, which
    // the clamp turns into the largest panel.
    float height = 0;
    if (auto f = read_command_args("quick_resize", args, {field("height", height)})) return Reply::fault(*f);
    panel.resize(height);  // no panel: nothing is made, and the reply is the same
    return Reply::value(Json(nullptr));
  });
  d.add("quick_hold", RunOn::main_thread, [&panel](const CallContext&, const Json& args) {
    bool on = false;
    if (auto f = read_command_args("quick_hold", args, {field("on", on)})) return Reply::fault(*f);
    panel.set_hold(on);
    return Reply::value(Json(nullptr));
  });
  d.add("quick_hide", RunOn::main_thread, [&panel](const CallContext&, const Json&) {
    panel.hide();
    return Reply::value(Json(nullptr));
  });
  d.add("quick_focus", RunOn::main_thread, [&panel](const CallContext&, const Json&) {
    panel.focus_if_free();
    return Reply::value(Json(nullptr));
  });
  d.add("quick_menu", RunOn::main_thread, [&panel, post_to_main](const CallContext&, const Json& args) {
    std::array<std::string, 4> labels;
    if (auto f = read_command_args("quick_menu", args,
                                   {field("open", labels[0]), field("reveal", labels[1]), field("preview", labels[2]),
                                    field("copyPath", labels[3])})) {
      return Reply::fault(*f);
    }
    post_to_main([&panel, labels] { panel.popup_menu(labels); });
    return Reply::value(Json(nullptr));
  });
}

}  // namespace tw
