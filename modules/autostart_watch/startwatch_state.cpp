/*
 * Converts the watch's state to indented JSON text and back, and builds the item keys and pending
 * entries that the state holds. Loading goes from the file to its text, then through parse_json
 * into a StartwatchState; one bad value on the way drops everything read so far and gives the
 * default state. Saving walks the same members in a fixed order. An item's own text passes through
 * lossy_utf8 before it enters a key or an entry, so a value made from a fresh scan can be compared
 * with one read from the file.
 */
#include "modules/autostart_watch/startwatch_state.h"

#include <cstdio>

#include "core/state_file.h"

namespace tw {

namespace {

// Inverts serialize_item_kind by trying the listed kinds, so the spelling is kept in one place. A
// kind left out of this list could be written but not read back, and a pending entry of that kind
// would then void the whole file.
std::optional<ItemKind> kind_from_name(std::string_view name) {
  for (ItemKind k : {ItemKind::user_agent, ItemKind::global_agent, ItemKind::daemon, ItemKind::scheduled_task,
                     ItemKind::login_item})
    if (serialize_item_kind(k) == name) return k;
  return std::nullopt;
}

std::optional<std::string> lossy(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return lossy_utf8(*text);
}

template <class J>
J optional_text(const std::optional<std::string>& text) {
  return text ? J(*text) : J(nullptr);
}

// A member that may be absent or null: none, else its text; false when it is
// of another type.
bool read_optional_text(const Json& object, const char* name, std::optional<std::string>& out) {
  // An absent or null member leaves `out` untouched, so the caller has to pass one that is still
  // empty.
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<NewItem> read_new_item(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  NewItem item;
  auto kind = v.find("kind");
  auto label = v.find("label");
  auto location = v.find("location");
  auto seen = v.find("seen");
  if (kind == v.end() || label == v.end() || location == v.end() || seen == v.end()) return std::nullopt;
  // The time has to be a non-negative whole number: 1 passes, while -1 and 1.5 void the entry.
  if (!kind->is_string() || !label->is_string() || !location->is_string() || !seen->is_number_unsigned())
    return std::nullopt;
  auto k = kind_from_name(kind->get<std::string>());
  if (!k) return std::nullopt;
  item.kind = *k;
  item.label = label->get<std::string>();
  item.location = location->get<std::string>();
  item.seen = seen->get<uint64_t>();
  if (!read_optional_text(v, "app_name", item.app_name) || !read_optional_text(v, "program", item.program))
    return std::nullopt;
  // Only an absent signature is skipped here; a null one goes to deserialize_signature like any
  // other value.
  if (auto sig = v.find("signature"); sig != v.end()) {
    auto read = deserialize_signature(*sig);
    if (!read.ok()) return std::nullopt;
    item.signature = *read;
  }
  return item;
}

}  // namespace

// These names go into the stored keys and differ from the "kind" member: a login item is
// "LoginItem" here but "login_item" there. Changing one would make the stored keys of that kind
// stop matching, and known items would look new.
std::string_view item_key_kind(ItemKind kind) {
  switch (kind) {
    case ItemKind::user_agent: return "UserAgent";
    case ItemKind::global_agent: return "GlobalAgent";
    case ItemKind::daemon: return "Daemon";
    case ItemKind::scheduled_task: return "ScheduledTask";
    case ItemKind::login_item: return "LoginItem";
  }
  return "UserAgent";
}

// A daemon at /a running /bin/a gives "Daemon|/a|/bin/a". Without a program the second bar still
// stands, as in "UserAgent|/b|".
std::string item_key(const AutostartItem& item) {
  std::string key(item_key_kind(item.kind));
  key += '|';
  key += lossy_utf8(item.location);
  key += '|';
  // The program is stored as JSON text, so it is made text here too: raw
  // bytes would never match the stored key and the item would count as new
  // at every scan.
  if (item.program) key += lossy_utf8(*item.program);
  return key;
}

// Uses the same conversion as item_key, so the label, names and paths held in memory equal those
// read back after a save.
NewItem new_item_from(const AutostartItem& item, std::optional<Signature> signature, uint64_t seen) {
  NewItem n;
  n.kind = item.kind;
  n.label = lossy_utf8(item.label);
  n.app_name = lossy(item.app_name);
  n.program = lossy(item.program);
  n.location = lossy_utf8(item.location);
  n.signature = std::move(signature);
  n.seen = seen;
  return n;
}

Json new_item_json(const NewItem& item) {
  Json out = Json::object();
  out["kind"] = std::string(serialize_item_kind(item.kind));
  out["label"] = item.label;
  out["app_name"] = optional_text<Json>(item.app_name);
  out["program"] = optional_text<Json>(item.program);
  out["location"] = item.location;
  // The round trip through text re-sorts the signature's members for this type: state, signer,
  // catalog becomes catalog, signer, state.
  out["signature"] = Json::parse(serialize_signature(item.signature).dump());
  out["seen"] = item.seen;
  return out;
}

StartwatchState parse_startwatch_state(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.ok() || !parsed->is_object()) return {};
  const Json& doc = *parsed;
  StartwatchState state;
  // Null or absent leaves `known` as none, which is not the same as an empty array: that gives an
  // empty set, the mark of a scan that has run.
  if (auto known = doc.find("known"); known != doc.end() && !known->is_null()) {
    if (!known->is_array()) return {};
    state.known.emplace();
    for (const Json& key : *known) {
      if (!key.is_string()) return {};
      state.known->insert(key.get<std::string>());
    }
  }
  auto pending = doc.find("pending");
  // Unlike "known", this member is required, and even a null here voids the file.
  if (pending == doc.end() || !pending->is_array()) return {};
  for (const Json& entry : *pending) {
    auto item = read_new_item(entry);
    if (!item) return {};
    state.pending.push_back(std::move(*item));
  }
  return state;
}

StartwatchState load_startwatch_state(const std::filesystem::path& path) {
  // Only a regular file is the state, read without following a link;
  // anything else counts as missing.
  auto text = read_state_file(path);
  if (!text.ok()) return {};
  return parse_startwatch_state(*text);
}

std::string startwatch_state_text(const StartwatchState& state) {
  OrderedJson doc = OrderedJson::object();
  if (state.known) {
    OrderedJson keys = OrderedJson::array();
    // The set iterates in byte order, so the same keys give the same text whatever order they were
    // added in.
    for (const std::string& k : *state.known) keys.push_back(k);
    doc["known"] = std::move(keys);
  } else {
    doc["known"] = nullptr;
  }
  OrderedJson pending = OrderedJson::array();
  for (const NewItem& item : state.pending) {
    OrderedJson o = OrderedJson::object();
    o["kind"] = std::string(serialize_item_kind(item.kind));
    o["label"] = item.label;
    o["app_name"] = optional_text<OrderedJson>(item.app_name);
    o["program"] = optional_text<OrderedJson>(item.program);
    o["location"] = item.location;
    o["signature"] = serialize_signature(item.signature);
    o["seen"] = item.seen;
    pending.push_back(std::move(o));
  }
  doc["pending"] = std::move(pending);
  return to_json_pretty(doc);
}

// Nothing is returned, so the caller can't tell a failed write from a good one; the file then
// stays behind the state in memory until a later save succeeds.
void save_startwatch_state(const std::filesystem::path& path, const StartwatchState& state) {
  auto written = write_state_file(path, startwatch_state_text(state), "tmp");
  if (!written.ok())
    std::fprintf(stderr, "[startwatch] the state file was not written: %s\n", written.error().detail.c_str());
}

}  // namespace tw
