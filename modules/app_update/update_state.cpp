/*
 * Converts between UpdateState and its JSON file. Reading goes from file text to parsed document
 * to StateReader, and a failure at any step yields a default state; writing builds the text in
 * full before handing it to write_state_file.
 */
#include "modules/app_update/update_state.h"

#include "core/state_file.h"
#include "modules/app_update/release_reader.h"

namespace tw {

namespace {

class StateReader : public ReleaseReader {
 public:
  using ReleaseReader::ReleaseReader;

  bool state(const OrderedJson& v, UpdateState& out) {
    return record(v, "struct State",
                  {{"last_check", true, [&](const OrderedJson& f) { return u64(f, out.last_check); }},
                   {"latest", false, [&](const OrderedJson& f) {
                      // Null is what update_state_text writes for no release, so it must read back
                      // as none and not as a wrong type.
                      if (f.is_null()) {
                        out.latest.reset();
                        return true;
                      }
                      // Filled apart from the state, so a faulty release never reaches out.latest.
                      Release r;
                      if (!release(f, r)) return false;
                      out.latest = std::move(r);
                      return true;
                    }}});
  }
};

}  // namespace

UpdateState read_update_state(const std::filesystem::path& path) {
  auto text = read_state_file(path);
  if (!text.ok()) return {};
  auto doc = parse_json_ordered(*text);
  if (!doc.ok()) return {};
  StateReader reader(*text);
  UpdateState state;
  // Returns a fresh default, since state may already hold some fields when a later one fails.
  if (!reader.state(*doc, state)) return {};
  return state;
}

std::string update_state_text(const UpdateState& state) {
  OrderedJson j = OrderedJson::object();
  j["last_check"] = state.last_check;
  j["latest"] = state.latest ? state.latest->to_record() : OrderedJson(nullptr);
  return to_json_pretty(j);
}

void write_update_state(const std::filesystem::path& path, const UpdateState& state) {
  (void)write_state_file(path, update_state_text(state), "tmp");
}

}  // namespace tw
