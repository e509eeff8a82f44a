/*
 * Checks the disk page's JSON against one small tree whose ids, sizes and names are known in
 * advance. sample() builds that tree from DirNode values through ScanTree::roll_up, and facts()
 * supplies fixed answers about paths, so the expected values do not depend on the machine. The
 * tree tests address nodes by the ids roll_up hands out, so a change to the sample's order or
 * sizes shifts the expectations below.
 */
#include "modules/disk_usage/node_payloads.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(NodePayloads, FileTypes) {
  // The cases pin the edges: case does not matter, a leading dot still starts an extension (".gz"
  // is an archive), a trailing dot gives none, and the small-files kind wins over the name
  // "x.mp4".
  struct Case {
    NodeKind kind;
    const char* name;
    const char* label;
  } cases[] = {
      {NodeKind::file, "Movie.MKV", "video"},   {NodeKind::file, "archive.tar.GZ", "archive"},
      {NodeKind::file, "README", "other"},      {NodeKind::file, ".gz", "archive"},
      {NodeKind::file, "name.", "other"},       {NodeKind::small_files, "x.mp4", "small"},
      {NodeKind::dir, "photos.psd", "image"},   {NodeKind::file, "model.safetensors", "data"},
      {NodeKind::file, "lib.so", "program"},    {NodeKind::file, "disk.qcow2", "installer"},
      {NodeKind::file, "notes.md", "document"}, {NodeKind::file, "song.logicx", "audio"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_kind_label(classify_file_type(c.kind, c.name)), c.label) << c.name;
  }
  EXPECT_EQ(node_kind_text(NodeKind::small_files), "small_files");
  EXPECT_EQ(map_place_label(MapPlace::app_data), "app_data");
}

// /r { movie.mkv (3 MB), bucket (10 bytes, 4 files), sub "caf\xe9" { swapfile (2 MB) } }
ScanTree sample() {
  DirNode root;
  root.name = "/r";
  root.files.push_back({"movie.mkv", 3000000, 11});
  root.small_bytes = 10;
  root.small_count = 4;
  DirNode sub;
  sub.name = "caf\xe9";
  sub.files.push_back({"swapfile", 2000000, 12});
  root.children.push_back(std::move(sub));
  ScanTree t("/r");
  t.roll_up(std::move(root));
  return t;  // 0 root, 1 movie, 2 bucket, 3 sub, 4 swapfile
}

PathFacts facts() {
  PathFacts f;
  f.is_protected = [](std::string_view p) { return p == "/r"; };
  f.vm_file_kind = [](std::string_view p) -> std::optional<std::string> {
    if (p.ends_with("/swapfile")) return "swap";
    return std::nullopt;
  };
  return f;
}

TEST(NodePayloads, NodeObjects) {
  ScanTree t = sample();
  Json root = node_object(t, 0, facts());
  // Six items are the movie, the bucket's four files and the swapfile; the folder sub is not
  // counted. The size is 3000000 + 10 + 2000000.
  EXPECT_EQ(root.dump(),
            R"({"id":0,"items":6,"kind":"dir","modified":0,"name":"/r","path":"","protected":true,"size":5000010,"system":null,"type":null})");
  Json bucket = node_object(t, 2, facts());
  EXPECT_EQ(bucket["type"], "small");
  EXPECT_EQ(bucket["kind"], "small_files");
  // The callback accepts just "/r", yet the bucket directly under it must read as protected too.
  EXPECT_EQ(bucket["protected"], true);
  EXPECT_EQ(bucket["system"], nullptr);
  Json swap = node_object(t, 4, facts());
  EXPECT_EQ(swap["system"], "swap");
  EXPECT_EQ(swap["path"], "caf\xef\xbf\xbd/swapfile") << "text on the wire, bytes in the tree";
  EXPECT_EQ(file_entry(t, 4, facts()),
            *parse_json(R"({"id":4,"modified":12,"path":"caf\ufffd/swapfile","protected":false,"size":2000000,"system":"swap","type":"other"})"));
  EXPECT_EQ(child_object(t, 3, facts()),
            *parse_json(R"({"denied":false,"has_children":true,"id":3,"items":1,"kind":"dir","modified":0,"name":"caf\ufffd","protected":false,"size":2000000})"));
}

TEST(NodePayloads, ChildrenWindowsBreadcrumbAndSunburst) {
  ScanTree t = sample();
  EXPECT_EQ(children_payload(t, 0, 0, 200, facts()).size(), 3u);
  EXPECT_EQ(children_payload(t, 0, 5, 200, facts()), Json::array());
  EXPECT_EQ(children_payload(t, 0, 0, 0, facts()), Json::array());
  // Children come largest first, so offset 1 is sub (2 MB), ahead of the 10-byte bucket despite
  // its higher id.
  Json window = children_payload(t, 0, 1, 1, facts());
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(window[0]["id"], 3);
  EXPECT_EQ(children_payload(t, 1, 0, 200, facts()), Json::array());

  Json crumbs = breadcrumb_payload(t, 4);
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[2], (Json{{"id", 4}, {"name", "swapfile"}}));

  EXPECT_EQ(sunburst_payload(t, 0, 0)["children"], Json::array());
  Json rings = sunburst_payload(t, 0, 3);
  // 0.6 % of 5000010 bytes is about 30000, so the bucket is folded into an entry with a null id.
  ASSERT_EQ(rings["children"].size(), 3u);  // movie, sub, others (the 10-byte bucket)
  Json others = rings["children"][2];
  EXPECT_EQ(others.dump(), R"({"children":[],"id":null,"kind":"others","name":"","size":10})");
}

TEST(NodePayloads, LargeFiles) {
  ScanTree t = sample();
  Json list = large_files_payload(t, facts());
  // The movie and the swapfile; the bucket is not listed.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], 1);
  EXPECT_EQ(list[0]["type"], "video");
}

}  // namespace
}  // namespace tw
