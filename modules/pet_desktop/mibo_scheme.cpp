/*
 * Reads one file of a pet form from the forms directory and wraps it with a content type and a
 * cache rule.
 */
#include "modules/pet_desktop/mibo_scheme.h"

#include "modules/pet_desktop/pet_form.h"

namespace tw {

std::optional<MiboReply> serve_mibo_file(std::string_view form, std::string_view file,
                                         const std::filesystem::path& forms_dir) {
  auto bytes = read_form_file(forms_dir, form, file);
  if (!bytes) return std::nullopt;
  MiboReply reply;
  reply.body = std::string(bytes->bytes());
  // Judged by the name alone; the bytes are not looked at.
  reply.content_type = file.ends_with(".json") ? "application/json" : "image/webp";
  reply.cache_control = form == kBuiltinForm ? "max-age=31536000, immutable" : "no-cache";
  return reply;
}

std::optional<MiboReply> serve_mibo_file(std::string_view form, std::string_view file) {
  return serve_mibo_file(form, file, mibos_dir());
}

}  // namespace tw
