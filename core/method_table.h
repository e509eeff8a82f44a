// The methods a module answers through `call`, declared once as a table:
// each entry names the method, whether the module must be running, and the
// handler. A handler takes no arguments, or one argument record that the
// table reads first with `read_args(const Json&, R&)` (declared beside the
// module), so the running check, the argument errors ("error.module.bad_args"
// {method, detail}) and the unknown-method answer are written once:
//
//   const MethodTable<AwakeModule> AwakeModule::kMethods{
//       {"status", &AwakeModule::status, Needs::nothing},
//       {"start", &AwakeModule::start_awake},   // Result<Json> (const Mode&)
//       {"stop", &AwakeModule::stop_awake},
//   };
//   Result<Json> AwakeModule::call(const std::string& m, Json args) {
//     return kMethods.call(*this, m, args);
//   }
//
// The module class provides `bool running() const`. A method that must be
// running answers "error.module.not_running" {id} before its arguments are
// read; with Needs::running_after_args, after them (for methods whose pages
// have always been told about bad arguments first). A handler that needs the
// method's name (one handler for several methods) takes
// (std::string_view method) or (std::string_view, const R&). Methods that
// several modules answer alike (fast mode) come as a list of entries added
// after the module's own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/args.h"
#include "core/json.h"
#include "core/module.h"
#include "core/result.h"

namespace tw {

enum class Needs { nothing, running, running_after_args };

// "error.module.not_running" {id}.
Message not_running(std::string_view id);

template <class M>
class MethodTable {
 public:
  using Handler = std::function<Result<Json>(M&, std::string_view method, const Json& args)>;

  struct Entry {
    std::string name;
    Handler handler;
    Needs needs = Needs::running;

    // Without arguments there is nothing to read first.
    Entry(std::string n, Result<Json> (M::*fn)(), Needs need = Needs::running)
        : name(std::move(n)),
          handler([fn](M& m, std::string_view, const Json&) { return (m.*fn)(); }),
          needs(without_args(need)) {}

    Entry(std::string n, Result<Json> (M::*fn)(std::string_view), Needs need = Needs::running)
        : name(std::move(n)),
          handler([fn](M& m, std::string_view method, const Json&) { return (m.*fn)(method); }),
          needs(without_args(need)) {}

    template <class R>
    Entry(std::string n, Result<Json> (M::*fn)(const R&), Needs need = Needs::running)
        : name(std::move(n)),
          handler([fn, need](M& m, std::string_view method, const Json& args) -> Result<Json> {
            R record{};
            if (auto e = read_args(args, record)) return bad_args(method, *e);
            if (need == Needs::running_after_args && !m.running()) return not_running(m.manifest().id);
            return (m.*fn)(record);
          }),
          needs(need) {}

    template <class R>
    Entry(std::string n, Result<Json> (M::*fn)(std::string_view, const R&), Needs need = Needs::running)
        : name(std::move(n)),
          handler([fn, need](M& m, std::string_view method, const Json& args) -> Result<Json> {
            R record{};
            if (auto e = read_args(args, record)) return bad_args(method, *e);
            if (need == Needs::running_after_args && !m.running()) return not_running(m.manifest().id);
            return (m.*fn)(method, record);
          }),
          needs(need) {}

    // Anything else: the raw arguments, read by the handler.
    Entry(std::string n, Handler raw, Needs need = Needs::running)
        : name(std::move(n)), handler(std::move(raw)), needs(without_args(need)) {}

   private:
    static Needs without_args(Needs need) { return need == Needs::running_after_args ? Needs::running : need; }
  };

  MethodTable(std::initializer_list<Entry> entries) : entries_(entries) {}
  // The module's own entries, then a shared list (fast mode).
  MethodTable(std::initializer_list<Entry> entries, const std::vector<Entry>& shared) : entries_(entries) {
    entries_.insert(entries_.end(), shared.begin(), shared.end());
  }

  bool has(std::string_view method) const { return find(method) != nullptr; }

  Result<Json> call(M& module, std::string_view method, const Json& args) const {
    const Entry* entry = find(method);
    const std::string& id = module.manifest().id;
    if (!entry) return unknown_method(id, method);
    if (entry->needs == Needs::running && !module.running()) return not_running(id);
    return entry->handler(module, method, args);
  }

 private:
  const Entry* find(std::string_view method) const {
    for (const Entry& e : entries_) {
      if (e.name == method) return &e;
    }
    return nullptr;
  }

  std::vector<Entry> entries_;
};

}  // namespace tw
