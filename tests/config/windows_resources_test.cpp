// Reads back the compiled resources of the Windows executable (a .res file
// from the MinGW resource compiler) and checks what the system will see.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kRtIcon = 3, kRtGroupIcon = 14, kRtVersion = 16, kRtManifest = 24;
// 1033 is 0x0409: language 9, English, in the low ten bits and sublanguage 1, United States, above
// them.
constexpr std::uint16_t kEnglishUs = 1033;

// Reads little-endian, so the bytes B0 04 give 0x04B0. at() throws past the end, which makes a
// file cut short fail the test instead of being read beyond its buffer.
std::uint16_t u16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t u32(const Bytes& b, std::size_t at) {
  // The upper half is widened before the shift. Left as a 16-bit value it would be promoted to
  // int, where 0xFEEF shifted by 16 does not fit.
  return static_cast<std::uint32_t>(u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
std::size_t align4(std::size_t n) {
  // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
  return (n + 3) & ~std::size_t{3};
}

struct Resource {
  std::uint16_t type = 0;
  std::uint16_t id = 0;
  std::uint16_t language = 0;
  Bytes data;
};

// Numeric type and name only: this file uses no named resources.
std::vector<Resource> read_res(const Bytes& file) {
  std::vector<Resource> out;
  // A header with a numeric type and name takes 32 bytes, so a shorter tail cannot hold another
  // entry and ends the loop.
  for (std::size_t at = 0; at + 32 <= file.size();) {
    std::uint32_t data_size = u32(file, at), header_size = u32(file, at + 4);
    // 0xFFFF says that a number follows in place of a string. The fixed offsets below, such as 22
    // for the language, hold only when both the type and the name are numeric.
    EXPECT_EQ(u16(file, at + 8), 0xFFFF);
    EXPECT_EQ(u16(file, at + 12), 0xFFFF);
    Resource r{
        .type = u16(file, at + 10), .id = u16(file, at + 14), .language = u16(file, at + 22), .data = {}};
    auto begin = file.begin() + static_cast<std::ptrdiff_t>(at + header_size);
    r.data.assign(begin, begin + data_size);
    // A 32-bit .res file opens with an empty entry of type 0, which is no resource and is left
    // out.
    if (r.type != 0) out.push_back(std::move(r));
    // Entries begin on four-byte boundaries. A 32-byte header with 5 bytes of data at offset 0
    // ends at 37, so the next entry is read at 40.
    at = align4(at + header_size + data_size);
  }
  return out;
}

std::u16string utf16(const std::string& ascii) {
  // Turns each char into one UTF-16 unit, which is correct for ASCII text only.
  return {ascii.begin(), ascii.end()};
}

// One node of a version block: key, value bytes and children.
struct VersionNode {
  std::u16string key;
  Bytes value;
  // Decides how the stored value length is counted: in 16-bit units for text, in bytes otherwise.
  bool text = false;
  std::vector<VersionNode> children;
};

// Reads the node at `at` and, by recursion, the nodes below it. Offsets count from the start of
// the whole block, because the four-byte alignment is measured from there.
VersionNode read_version_node(const Bytes& b, std::size_t at) {
  // A node starts with three 16-bit words: its total length with children, the length of its
  // value, and its kind. The key follows at offset 6 and ends with a zero unit.
  std::size_t length = u16(b, at), value_length = u16(b, at + 2);
  VersionNode node;
  node.text = u16(b, at + 4) == 1;
  std::size_t p = at + 6;
  for (; u16(b, p) != 0; p += 2) node.key += static_cast<char16_t>(u16(b, p));
  // Steps over the key's final zero and the padding. The root key VS_VERSION_INFO has 15 units, so
  // it ends at 36, its zero at 38, and the value begins at 40.
  p = align4(p + 2);
  std::size_t value_bytes = node.text ? value_length * 2 : value_length;
  node.value.assign(b.begin() + static_cast<std::ptrdiff_t>(p),
                    b.begin() + static_cast<std::ptrdiff_t>(p + value_bytes));
  // What is left of the node's length holds its children. Each step adds the child's own length
  // and rounds up to where its sibling starts.
  for (p = align4(p + value_bytes); p < at + length; p = align4(p + u16(b, p))) {
    node.children.push_back(read_version_node(b, p));
  }
  return node;
}

// Joins byte pairs into UTF-16 units and drops zeros at the end, so a stored terminator does not
// spoil a comparison.
std::u16string text_value(const VersionNode& node) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < node.value.size(); i += 2) out += static_cast<char16_t>(u16(node.value, i));
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

class WindowsResources : public testing::Test {
 protected:
  // Runs before each test on a new fixture, so the file is read anew every time. If it cannot be
  // opened, the assertion fails and the test body does not run.
  void SetUp() override {
    std::ifstream in(TAVRO_WINDOWS_RES, std::ios::binary);
    ASSERT_TRUE(in) << TAVRO_WINDOWS_RES;
    Bytes file{std::istreambuf_iterator<char>(in), {}};
    m_resources = read_res(file);
  }
  // The pointers refer into m_resources and hold only while that vector is left unchanged.
  std::vector<const Resource*> of_type(std::uint16_t type) const {
    std::vector<const Resource*> out;
    for (const auto& r : m_resources)
      if (r.type == type) out.push_back(&r);
    return out;
  }
  std::vector<Resource> m_resources;
};

TEST_F(WindowsResources, AllInUsEnglish) {
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(m_resources.empty());
  for (const auto& r : m_resources) EXPECT_EQ(r.language, kEnglishUs) << r.type << "/" << r.id;
}

TEST_F(WindowsResources, IconGroupOfSevenSizesWithPngAt256) {
  auto groups = of_type(kRtGroupIcon);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->id, 32512);
  const Bytes& group = groups[0]->data;
  // The count is the last field of the six-byte group header. It is asserted because the loop
  // reads exactly seven entries.
  ASSERT_EQ(u16(group, 4), 7);
  std::map<std::uint16_t, const Resource*> icons;
  for (const auto* r : of_type(kRtIcon)) icons[r->id] = r;
  std::vector<int> sizes;
  for (std::size_t i = 0; i < 7; ++i) {
    // Entries are 14 bytes each and follow the header, so the one with index 2 begins at 34.
    std::size_t entry = 6 + 14 * i;
    // The width has a single byte, which cannot hold 256, so that size is stored as 0.
    int size = group.at(entry) == 0 ? 256 : group.at(entry);
    sizes.push_back(size);
    EXPECT_EQ(u16(group, entry + 6), 32) << size;  // bits per pixel
    // The last word of an entry is the id of the icon resource with the image. at() throws if the
    // group names an icon that does not exist.
    const Resource* icon = icons.at(u16(group, entry + 12));
    if (size == 256) {
      EXPECT_EQ(std::memcmp(icon->data.data(), "\x89PNG", 4), 0);
    } else {
      EXPECT_EQ(u32(icon->data, 0), 40u) << size;  // a bitmap header
      EXPECT_EQ(u32(icon->data, 4), static_cast<std::uint32_t>(size));
      EXPECT_EQ(u16(icon->data, 14), 32) << size;  // with alpha
    }
  }
  // Compares the order of the entries as well as their sizes.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST_F(WindowsResources, ManifestAsksOnlyForCommonControls6) {
  auto manifests = of_type(kRtManifest);
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0]->id, 1);
  // The manifest is searched as plain text and not parsed, so another quote style or a space
  // around an equals sign would fail the test.
  std::string text(manifests[0]->data.begin(), manifests[0]->data.end());
  for (const char* part :
       {"name=\"Microsoft.Windows.Common-Controls\"", "type=\"win32\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  for (const char* absent : {"trustInfo", "requestedExecutionLevel", "dpiAware", "compatibility"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST_F(WindowsResources, VersionBlockNumbersAndStrings) {
  auto versions = of_type(kRtVersion);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0]->id, 1);
  auto root = read_version_node(versions[0]->data, 0);
  EXPECT_EQ(root.key, u"VS_VERSION_INFO");
  const Bytes& fixed = root.value;
  // The reads below use fixed offsets into this value, so its size is settled first.
  ASSERT_EQ(fixed.size(), 52u);
  EXPECT_EQ(u32(fixed, 0), 0xFEEF04BDu);
  EXPECT_EQ(u32(fixed, 8), 0x00010000u);  // file version 1.0 . 0.0
  EXPECT_EQ(u32(fixed, 12), 0u);
  EXPECT_EQ(u32(fixed, 16), 0x00010000u);  // product version
  EXPECT_EQ(u32(fixed, 20), 0u);
  EXPECT_EQ(u32(fixed, 28), 0u);        // no flags
  EXPECT_EQ(u32(fixed, 32), 0x40004u);  // 32-bit Windows NT
  EXPECT_EQ(u32(fixed, 36), 1u);        // an application

  std::map<std::u16string, std::u16string> strings;
  // Stays empty when the block has no VarFileInfo, which lets the last assertions tell a missing
  // translation from a wrong one.
  std::optional<Bytes> translation;
  for (const auto& child : root.children) {
    if (child.key == u"StringFileInfo") {
      ASSERT_EQ(child.children.size(), 1u);
      // The key is a language and a code page in hexadecimal: 0000 is neutral and 04B0 is 1200,
      // UTF-16. The translation value below holds the same pair as little-endian words, and the
      // two have to agree.
      EXPECT_EQ(child.children[0].key, u"000004B0");
      for (const auto& value : child.children[0].children) strings[value.key] = text_value(value);
    } else if (child.key == u"VarFileInfo") {
      ASSERT_EQ(child.children.size(), 1u);
      EXPECT_EQ(child.children[0].key, u"Translation");
      translation = child.children[0].value;
    }
  }
  // Indexing the map with an absent key yields an empty string, so a missing entry fails these
  // checks just as a wrong one does.
  EXPECT_EQ(strings[u"FileDescription"], utf16("Tavro-robotics"));
  EXPECT_EQ(strings[u"FileVersion"], utf16("1.0.0"));
  EXPECT_EQ(strings[u"ProductName"], utf16("Tavro-robotics"));
  EXPECT_EQ(strings[u"ProductVersion"], utf16("1.0.0"));
  EXPECT_FALSE(strings[u"CompanyName"].empty());
  EXPECT_FALSE(strings[u"LegalCopyright"].empty());
  ASSERT_TRUE(translation);
  EXPECT_EQ(*translation, (Bytes{0x00, 0x00, 0xB0, 0x04}));
}

}  // namespace
