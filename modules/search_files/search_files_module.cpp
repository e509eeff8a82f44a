#include "modules/search_files/search_files_module.h"

#include <sys/stat.h>

#include "modules/search_files/search_files_manifest.h"
#include "modules/search_files/search_job.h"
#include "platform/disk/disk_paths.h"

namespace tw {

namespace {

Message place_gone() { return Message("error.search.place_gone"); }

FastModeEmitter emitter_of(const SearchState& state) { return {state.context.id, state.context.events}; }

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<Place> search_places(const std::vector<Place>& places) {
  std::vector<Place> out;
  for (const auto& p : places) {
    if (!p.cloud && p.id != "home") out.push_back(p);
  }
  return out;
}

Json chosen_folder_payload(const std::optional<std::string>& folder) {
  if (!folder) return nullptr;
  std::string_view last = last_component(*folder);
  return Json{{"name", lossy_utf8(last.empty() ? std::string_view(*folder) : last)}, {"root", lossy_utf8(*folder)}};
}

void search_choose_folder_thread(const std::shared_ptr<SearchState>& state, const SearchServices& services,
                                 std::optional<std::string> picked) {
  if (!picked) {
    state->context.emit_json("folder_chosen", Json{{"folder", nullptr}});
    return;
  }
  if (services.grant_folder) services.grant_folder(*picked);
  Json payload = chosen_folder_payload(picked);
  {
    std::lock_guard lock(state->folder_lock);
    state->folder = std::move(picked);
  }
  state->context.emit_json("folder_chosen", Json{{"folder", std::move(payload)}});
}

SearchModule::SearchModule() : SearchModule(SearchServices::system()) {}

SearchModule::SearchModule(SearchServices services)
    : ManifestModule(builtin_manifest(kSearchManifest, "search manifest is valid")), services_(std::move(services)) {}

std::shared_ptr<SearchState> SearchModule::state() const {
  std::lock_guard lock(state_lock_);
  return state_;
}

Result<std::shared_ptr<SearchState>> SearchModule::ensure_running() const {
  auto state = this->state();
  if (!state) return Message("error.module.not_running").with("id", manifest_.id);
  return state;
}

Status SearchModule::start(const ModuleContext& context) {
  if (services_.load_granted_folders) services_.load_granted_folders();
  {
    std::lock_guard lock(state_lock_);
    state_ = std::make_shared<SearchState>(context, tool_lock_, first_index_);
  }
  // The first start of the process builds a missing index in the
  // background, so that the searches after it need not walk every disk;
  // later starts find nothing to warm. The phase is "checking" before the
  // thread runs, so a search that comes at once waits for the look.
  const bool first = first_index_->claim();
  auto warm = services_.start_thread("search-warm", [first, first_index = first_index_,
                                                    missing = services_.index_missing,
                                                    build = services_.build_index] {
    if (!first) return;
    if (missing && build && missing()) {
      first_index->set(FirstIndex::Phase::building);
      build();
    }
    first_index->set(FirstIndex::Phase::done);
  });
  if (warm.ok()) {
    warm->detach();
  } else if (first) {
    first_index_->set(FirstIndex::Phase::done);
  }
  return {};
}

void SearchModule::stop() {
  std::shared_ptr<SearchState> state;
  {
    std::lock_guard lock(state_lock_);
    state = std::move(state_);
    state_.reset();
  }
  if (!state) return;
  // Running jobs see their flag at the next record or stop check and end
  // without publishing; nobody waits for them.
  std::lock_guard lock(state->search_lock);
  state->stop->store(true);
}

// "search" resolves its scope before it looks at the running state, and
// the shown-file actions read their arguments first: the page has always
// been answered in that order.
const MethodTable<SearchModule> SearchModule::kMethods{
    {
        {"search", &SearchModule::search, Needs::nothing},
        {"places", &SearchModule::places},
        {"open", &SearchModule::shown_action, Needs::running_after_args},
        {"reveal", &SearchModule::shown_action, Needs::running_after_args},
        {"preview", &SearchModule::shown_action, Needs::running_after_args},
        {"check_shown", &SearchModule::shown_action, Needs::running_after_args},
        {"stop_reading", &SearchModule::stop_reading},
        {"choose_folder", &SearchModule::choose_folder},
    },
    fast_mode_methods<SearchModule>()};

Result<Json> SearchModule::call(const std::string& method, Json args) { return kMethods.call(*this, method, args); }

FastModeEmitter SearchModule::fast_emitter() const {
  // A stop between the table's running check and now leaves nobody to tell.
  auto running = state();
  return running ? emitter_of(*running) : FastModeEmitter{manifest_.id, nullptr};
}

Result<std::optional<std::string>> SearchModule::search_root(const std::optional<std::string>& scope) const {
  if (!scope || *scope == "all") return std::optional<std::string>();
  if (*scope == "home") return services_.home_dir ? services_.home_dir() : std::nullopt;
  if (*scope == "folder") {
    auto state = TW_TRY(ensure_running());
    std::optional<std::string> folder;
    {
      std::lock_guard lock(state->folder_lock);
      folder = state->folder;
    }
    if (!folder || !is_directory(*folder)) return place_gone();
    return folder;
  }
  if (*scope == "app_data") return place_gone();
  for (const auto& place : search_places(services_.places())) {
    if (place.id == *scope) return std::optional<std::string>(place.root);
  }
  return place_gone();
}

Result<Json> SearchModule::search(const SearchArgs& args) {
  std::optional<std::string> root = TW_TRY(search_root(args.scope));
  std::shared_ptr<SearchState> state = TW_TRY(ensure_running());

  start_fast_mode_check(emitter_of(*state), services_.start_thread);

  uint64_t id = state->next_id.fetch_add(1) + 1;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(state->search_lock);
    state->stop->store(true);
    state->current = id;
    state->stop = stop;
  }

  SearchJob job{args.query, args.contents, std::move(root),
                services_.home_dir ? services_.home_dir() : std::nullopt,
                stop, state, id, services_.tool, services_.file_has_words};
  auto thread = services_.start_thread("search", [job = std::move(job)]() mutable { search_thread(std::move(job)); });
  if (!thread.ok()) return Message("error.search.failed").with("detail", thread.error());
  // The job ends by itself; a newer search or a stop only sets its flag.
  thread->detach();
  return Json{{"id", id}};
}

Result<Json> SearchModule::places() {
  // The Search tab asks for its places as it opens: files made outside the
  // home folder since the index was built are found from the first query.
  if (services_.refresh_index && running()) services_.refresh_index();
  Json disks = Json::array();
  for (const auto& place : search_places(services_.places())) {
    disks.push_back(Json{{"id", place.id},
                         {"label", place.label ? Json(lossy_utf8(*place.label)) : Json(nullptr)},
                         {"root", lossy_utf8(place.root)}});
  }
  auto state = TW_TRY(ensure_running());
  std::optional<std::string> folder;
  {
    std::lock_guard lock(state->folder_lock);
    folder = state->folder;
  }
  return Json{{"app_data", false}, {"disks", std::move(disks)}, {"folder", chosen_folder_payload(folder)}};
}

Result<Json> SearchModule::shown_action(std::string_view method, const ShownPathArgs& args) {
  std::shared_ptr<SearchState> state = TW_TRY(ensure_running());
  bool shown = false;
  {
    std::lock_guard lock(state->shown_lock);
    for (const auto& p : state->shown) {
      if (same_path(p, args.path)) {
        shown = true;
        break;
      }
    }
  }
  if (!shown) return Message("error.search.not_shown");
  if (method == "open") {
    TW_TRY(services_.open_path(args.path));
  } else if (method == "reveal") {
    TW_TRY(services_.reveal_in_finder(args.path));
  } else if (method == "preview") {
    state->context.run_on_main([preview = services_.preview, path = args.path, context = state->context] {
      if (preview) preview(path, context);
    });
  }
  return Json::object();
}

Result<Json> SearchModule::stop_reading() {
  auto state = TW_TRY(ensure_running());
  std::lock_guard lock(state->search_lock);
  state->stop->store(true);
  return Json::object();
}

Result<Json> SearchModule::choose_folder(const ChooseFolderArgs& args) {
  std::shared_ptr<SearchState> state = TW_TRY(ensure_running());
  // The chooser starts in the home folder, not among recent files, and its
  // title says what it is for.
  std::optional<std::string> start = services_.home_dir ? services_.home_dir() : std::nullopt;
  state->context.run_on_main([state, services = services_, title = args.title, start] {
    if (!services.pick_folder) return;
    services.pick_folder(title, start, [state, services](std::optional<std::string> picked) {
      search_choose_folder_thread(state, services, std::move(picked));
    });
  });
  return Json::object();
}

}  // namespace tw
