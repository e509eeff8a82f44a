/*
 * Fills a KeyArgs from the "key" field of the JSON arguments.
 */
#include "modules/browser_extensions/extensions_args.h"

namespace tw::extensions {

ReadError read_args(const Json& args, KeyArgs& out) { return read_record(args, "KeyArgs", {field("key", out.key)}); }

}  // namespace tw::extensions
