/*
 * Runs the application context on the tables generated by the build, then its helper functions on
 * small made-up inputs. Pages, a picture and unknown paths go through resolve, and the policy is
 * compared with the assets actually embedded, so a page or script hash left out of the build fails
 * here.
 */
#include "app/context/context.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace tw {
namespace {

TEST(ApplicationContext, ServesEveryPageWithThePolicy) {
  ApplicationContext ctx = ApplicationContext::build();
  for (const char* page : {"/index.html", "/quick.html", "/peek.html", "/break.html", "/notice.html"}) {
    AssetResponse r = ctx.resolve(page);
    ASSERT_EQ(r.status, 200) << page;
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<html"), std::string::npos) << page;
    ASSERT_FALSE(r.headers.empty());
    EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(r.headers[0].second, ctx.content_policy());
  }
  EXPECT_EQ(ctx.resolve("/").body, ctx.resolve("/index.html").body);
  EXPECT_EQ(ctx.resolve("").body, ctx.resolve("/index.html").body);
}

TEST(ApplicationContext, ServesTheBuiltInPetsPreview) {
  AssetResponse r = ApplicationContext::build().resolve("/pet/forms/tabby.webp");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "image/webp");
  // The substr checks below read bytes 0 to 11: the RIFF tag, a four-byte size, then the WEBP tag
  // at offset 8.
  ASSERT_GT(r.body.size(), 12u);
  EXPECT_EQ(r.body.substr(0, 4), "RIFF");
  EXPECT_EQ(r.body.substr(8, 4), "WEBP");
}

TEST(ApplicationContext, UnknownPathsAreNotFound) {
  ApplicationContext ctx = ApplicationContext::build();
  // Only "" and "/" are rewritten to the main page. Any other path has to match an embedded one as
  // it stands, so a lost leading slash, other letter case or a ".." step gives a 404.
  for (const char* path : {"/nope.html", "index.html", "/assets/", "/../index.html", "/INDEX.HTML"}) {
    AssetResponse r = ctx.resolve(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.body.empty());
    // A page that is not found keeps the bridge, so it gets the policy too.
    ASSERT_FALSE(r.headers.empty()) << path;
    EXPECT_EQ(r.headers[0], std::make_pair(std::string("Content-Security-Policy"), ctx.content_policy())) << path;
  }
}

TEST(ApplicationContext, PolicyListsEveryEmbeddedScriptHash) {
  ApplicationContext ctx = ApplicationContext::build();
  const std::string& p = ctx.content_policy();
  EXPECT_TRUE(p.starts_with(kStoredContentPolicy)) << p;
  size_t scripts = 0;
  // Adds 1 for a path ending in .js and 0 otherwise.
  for (const EmbeddedFile& f : ctx.assets()) scripts += std::string_view(f.path).ends_with(".js");
  size_t hashes = 0;
  // Searching again from at + 1 steps past the hit just counted; from at, the loop would find the
  // same one forever.
  for (size_t at = p.find("'sha256-"); at != std::string::npos; at = p.find("'sha256-", at + 1)) ++hashes;
  EXPECT_EQ(hashes, scripts);
  EXPECT_EQ(p.find("unsafe-eval"), std::string::npos);
  // The directive name is part of the search because style-src in the same policy does allow
  // 'unsafe-inline'.
  EXPECT_EQ(p.find("script-src 'unsafe-inline'"), std::string::npos);
}

TEST(ApplicationContext, CompletePolicyAppendsScriptSources) {
  std::vector<std::string> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(complete_policy(hashes),
            std::string(kStoredContentPolicy) + "; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

TEST(Embedded, CompressedEntryInflatesAndABrokenOneFails) {
  std::string raw(5000, 'x');
  // compressBound gives the worst-case size for the buffer; compress2 then lowers len to the bytes
  // written, so the entries below use len rather than packed.size().
  uLongf len = compressBound(raw.size());
  std::vector<unsigned char> packed(len);
  ASSERT_EQ(compress2(packed.data(), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9), Z_OK);
  EmbeddedFile good{"/x.txt", packed.data(), len, raw.size(), true};
  auto bytes = file_bytes(good);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value(), raw);
  // The stream is whole but inflates to 5000 bytes where the entry declares 4999, and the mismatch
  // has to be an error, not a cut-off body.
  EmbeddedFile short_len{"/x.txt", packed.data(), len, raw.size() - 1, true};
  EXPECT_FALSE(file_bytes(short_len).ok());
  // Here the declared size is right, but the stream stops halfway.
  EmbeddedFile truncated{"/x.txt", packed.data(), len / 2, raw.size(), true};
  EXPECT_FALSE(file_bytes(truncated).ok());
}

TEST(ContentType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/main-ab12.js", "text/javascript; charset=utf-8"},
      {"/assets/main-ab12.css", "text/css; charset=utf-8"},
      {"/logo.png", "image/png"},
      {"/pet/forms/tabby.webp", "image/webp"},
      {"/x.json", "application/json"},
      {"/noext", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(WindowOps, LabelPatterns) {
  // A bare "break-" passes since only the prefix is tested, while "break" and "breakcard" below
  // fail for want of the hyphen.
  for (const char* ok : {"main", "quick", "peek", "notice", "break-0", "break-card", "break-"}) {
    EXPECT_TRUE(window_ops_allowed(ok)) << ok;
  }
  for (const char* no : {"notice2", "noticeboard", "break", "breakcard", "Main", "pet", ""}) {
    EXPECT_FALSE(window_ops_allowed(no)) << no;
  }
}

}  // namespace
}  // namespace tw
