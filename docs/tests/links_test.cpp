// The documentation holds together: every link between README.md and the
// chapters in docs/ (and between chapters, #anchors included) reaches a file
// and a heading, every chapter is reached from the README, and every key
// that server.ini accepts has its entry in the settings chapter (and every
// entry there is a key the server accepts).
//
// The keys are read at test time from the server's own parser
// (Zandrel1/remote/zrsvServerConfig.cpp: its `key == "..."` branches), so a
// key added there without an entry fails here. So is the server's service
// unit (Zandrel1/remote/program/systemd/zandrel-server.service): the
// chapter that sets it up quotes its ExecStart line and names its account,
// folders and commands as the unit has them.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

fs::path SourceDir() {
  const char* dir = std::getenv("KELVO_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path();
}

// A heading's anchor as the repository's Markdown viewer makes it: lower
// case, every character but letters, digits, '_', '-' and spaces dropped,
// each space a '-'. Inline code marks and link brackets go with the rest.
std::string Slug(const std::string& heading) {
  // [text](target) reads as its text.
  const std::string text = std::regex_replace(heading, std::regex(R"(\[([^\]]*)\]\([^)]*\))"), "$1");
  std::string slug;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '_' || c == '-' || u >= 0x80)
      slug += char(std::tolower(u));
    else if (c == ' ')
      slug += '-';
  }
  return slug;
}

struct Link {
  int line;
  std::string target;
};

// What the checks need of one Markdown file: its headings (text and anchor)
// and its links, outside fenced code blocks and code spans.
struct Page {
  std::vector<std::string> headings;
  std::set<std::string> anchors;
  std::vector<Link> links;
};

Page ReadPage(const std::string& markdown) {
  Page page;
  std::map<std::string, int> seen;  // anchor -> times given, for "-1", "-2"
  std::istringstream in(markdown);
  std::string line;
  bool fenced = false;
  int number = 0;
  const std::regex heading(R"(^#{1,6}\s+(.*?)\s*#*\s*$)");
  const std::regex codeSpan("`[^`]*`");
  const std::regex link(R"(\]\(([^)\s]+)(?:\s+"[^"]*")?\))");
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    std::smatch m;
    if (std::regex_match(line, m, heading)) {
      const std::string text = m[1];
      page.headings.push_back(text);
      std::string anchor = Slug(text);
      const int times = seen[anchor]++;
      if (times > 0) anchor += "-" + std::to_string(times);
      page.anchors.insert(anchor);
    }
    const std::string plain = std::regex_replace(line, codeSpan, "");
    for (auto it = std::sregex_iterator(plain.begin(), plain.end(), link); it != std::sregex_iterator(); ++it)
      page.links.push_back({number, (*it)[1]});
  }
  return page;
}

// The problems of the links in files (paths relative to root): a target
// file that does not exist, or an anchor its Markdown file has no heading
// for. Links to other sites are left alone.
std::vector<std::string> BrokenLinks(const fs::path& root, const std::vector<fs::path>& files) {
  std::map<fs::path, Page> pages;
  auto pageOf = [&](const fs::path& path) -> const Page& {
    auto it = pages.find(path);
    if (it == pages.end()) it = pages.emplace(path, ReadPage(ReadText(root / path))).first;
    return it->second;
  };
  std::vector<std::string> problems;
  for (const fs::path& file : files) {
    for (const Link& link : pageOf(file).links) {
      const std::string& target = link.target;
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      const std::string where = file.generic_string() + ":" + std::to_string(link.line) + ": " + target;
      const size_t hash = target.find('#');
      const std::string pathPart = target.substr(0, hash);
      const std::string anchor = hash == std::string::npos ? std::string() : target.substr(hash + 1);
      fs::path to = pathPart.empty() ? file : (file.parent_path() / pathPart).lexically_normal();
      if (to.empty() || to.generic_string().rfind("..", 0) == 0 || !fs::exists(root / to)) {
        problems.push_back(where + ": no such file");
        continue;
      }
      if (anchor.empty()) continue;
      if (to.extension() != ".md") {
        problems.push_back(where + ": an anchor into a file that is not Markdown");
        continue;
      }
      if (!pageOf(to).anchors.count(anchor)) problems.push_back(where + ": no heading has the anchor #" + anchor);
    }
  }
  return problems;
}

// The chapters (docs/*.md) that README.md links to none of.
std::vector<std::string> UnlinkedChapters(const fs::path& root) {
  std::set<std::string> linked;
  for (const Link& link : ReadPage(ReadText(root / "README.md")).links)
    linked.insert(fs::path(link.target.substr(0, link.target.find('#'))).lexically_normal().generic_string());
  std::vector<std::string> unlinked;
  for (const auto& entry : fs::directory_iterator(root / "docs")) {
    if (entry.path().extension() != ".md") continue;
    const std::string chapter = "docs/" + entry.path().filename().string();
    if (!linked.count(chapter)) unlinked.push_back(chapter);
  }
  std::sort(unlinked.begin(), unlinked.end());
  return unlinked;
}

// The keys of the server's configuration parser: each `key == "name"` test
// of its source. The section [aliases] takes names of its own and is
// documented under its section's heading.
std::set<std::string> ServerKeys(const std::string& parserSource) {
  std::set<std::string> keys;
  const std::regex test(R"(key\s*==\s*"([a-z_]+)\")");
  for (auto it = std::sregex_iterator(parserSource.begin(), parserSource.end(), test); it != std::sregex_iterator();
       ++it)
    keys.insert((*it)[1]);
  return keys;
}

// The settings chapter's entries: headings that are a key alone, "`name`".
std::set<std::string> SettingEntries(const std::string& chapter) {
  std::set<std::string> entries;
  const std::regex entry(R"(^`([a-z_]+)`$)");
  for (const std::string& heading : ReadPage(chapter).headings) {
    std::smatch m;
    if (std::regex_match(heading, m, entry)) entries.insert(m[1]);
  }
  return entries;
}

std::vector<std::string> Difference(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::string Lines(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += "\n  " + item;
  return text;
}

// Where a systemd unit and the chapter that sets it up disagree: the
// chapter quotes the unit's ExecStart line as it stands, names its account
// ("`zandrel`") and the folders it gives the server (StateDirectory under
// /var/lib, RuntimeDirectory under /run, ConfigurationDirectory under /etc,
// ReadWritePaths as they are; the configuration ExecStart names lies in
// that last), and the commands of the unit's name (journalctl -u NAME,
// systemctl reload NAME); ExecReload sends SIGHUP.
std::vector<std::string> UnitDisagreements(const std::string& unit, const std::string& name,
                                           const std::string& chapter) {
  std::multimap<std::string, std::string> keys;
  std::istringstream in(unit);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    const size_t eq = line.find('=');
    if (eq != std::string::npos) keys.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  std::vector<std::string> problems;
  auto one = [&](const std::string& key) {
    const auto it = keys.find(key);
    if (it == keys.end()) problems.push_back("the unit has no " + key);
    return it == keys.end() ? std::string() : it->second;
  };
  auto quoted = [&](const std::string& text, const std::string& why) {
    if (chapter.find(text) == std::string::npos) problems.push_back("the chapter does not say " + text + " (" + why + ")");
  };
  const std::string start = one("ExecStart");
  quoted("ExecStart=" + start, "the unit's ExecStart line");
  quoted("`" + one("User") + "`", "its User");
  const std::string configuration = "/etc/" + one("ConfigurationDirectory");
  quoted(configuration, "its ConfigurationDirectory");
  if (start.find("--config " + configuration + "/") == std::string::npos)
    problems.push_back("ExecStart's --config lies outside " + configuration);
  quoted("/var/lib/" + one("StateDirectory"), "its StateDirectory");
  quoted("/run/" + one("RuntimeDirectory"), "its RuntimeDirectory");
  for (auto [it, end] = keys.equal_range("ReadWritePaths"); it != end; ++it)
    quoted(it->second.substr(it->second.rfind('-', 0) == 0 ? 1 : 0), "its ReadWritePaths");
  if (one("ExecReload").find("-HUP") == std::string::npos) problems.push_back("ExecReload sends no SIGHUP");
  quoted("journalctl -u " + name, "where its log is read");
  quoted("systemctl reload " + name, "how it is reloaded");
  return problems;
}

std::vector<fs::path> ReadmeAndChapters(const fs::path& root) {
  std::vector<fs::path> files{"README.md"};
  for (const auto& entry : fs::directory_iterator(root / "docs"))
    if (entry.path().extension() == ".md") files.push_back(fs::path("docs") / entry.path().filename());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(DocsLinks, EveryLinkOfTheReadmeAndTheChaptersReachesAFileAndAHeading) {
  const fs::path root = SourceDir();
  ASSERT_TRUE(fs::exists(root / "README.md")) << "KELVO_SOURCE_DIR names no source tree: " << root;
  ASSERT_TRUE(fs::is_directory(root / "docs"));
  const std::vector<fs::path> files = ReadmeAndChapters(root);
  ASSERT_GT(files.size(), 1u);
  const std::vector<std::string> broken = BrokenLinks(root, files);
  EXPECT_TRUE(broken.empty()) << "links that lead nowhere:" << Lines(broken);
  const std::vector<std::string> unlinked = UnlinkedChapters(root);
  EXPECT_TRUE(unlinked.empty()) << "chapters the README does not link to:" << Lines(unlinked);
}

TEST(DocsLinks, EveryKeyServerIniAcceptsHasItsEntryInTheSettingsChapter) {
  const fs::path root = SourceDir();
  const std::string parser = ReadText(root / "Zandrel1/remote/zrsvServerConfig.cpp");
  const std::set<std::string> keys = ServerKeys(parser);
  // Both sections' keys must be found, else the parser changed its form
  // and this test reads it no longer.
  ASSERT_TRUE(keys.count("port") && keys.count("connections"))
      << "the keys of [server] and [limits] were not found in zrsvServerConfig.cpp";
  const std::string chapter = ReadText(root / "docs/server.md");
  const std::set<std::string> entries = SettingEntries(chapter);
  EXPECT_TRUE(Difference(keys, entries).empty())
      << "keys server.ini accepts without an entry (a heading `key`) in docs/server.md:"
      << Lines(Difference(keys, entries));
  EXPECT_TRUE(Difference(entries, keys).empty())
      << "entries in docs/server.md for keys the server does not accept:" << Lines(Difference(entries, keys));
  EXPECT_NE(ReadPage(chapter).anchors.count("section-aliases"), 0u) << "the section [aliases] has no entry";
}

TEST(DocsLinks, TheServiceUnitAndItsChapterAgree) {
  const fs::path root = SourceDir();
  const fs::path unit = root / "Zandrel1/remote/program/systemd/zandrel-server.service";
  ASSERT_TRUE(fs::exists(unit)) << unit;
  const std::vector<std::string> problems =
      UnitDisagreements(ReadText(unit), "zandrel-server", ReadText(root / "docs/server.md"));
  EXPECT_TRUE(problems.empty()) << "docs/server.md and " << unit.filename() << " disagree:" << Lines(problems);
}

// The checks themselves, on a small tree of their own: each kind of fault
// is found, and sound links pass.
TEST(DocsLinks, TheChecksFindABrokenFileAnchorAndAMissingEntry) {
  const fs::path root = fs::temp_directory_path() / ("docs_links_" + std::to_string(::getpid()));
  fs::remove_all(root);
  WriteText(root / "README.md",
            "# Title\n"
            "[ok](docs/a.md) [ok too](docs/a.md#two-words) [same page](#title)\n"
            "[gone](docs/missing.md) [no anchor](docs/a.md#nowhere)\n"
            "`[code](docs/missing.md)` and a [site](https://example.invalid/x)\n"
            "```\n[fenced](docs/missing.md)\n```\n");
  WriteText(root / "docs/a.md",
            "# Two `words`\n## Two words\n[back](../README.md#title) [second](#two-words-1)\n"
            "[out of the tree](../../elsewhere.md)\n");
  WriteText(root / "docs/b.md", "# Orphan\n");
  const std::vector<std::string> broken = BrokenLinks(root, ReadmeAndChapters(root));
  const std::vector<std::string> expected{
      "README.md:3: docs/missing.md: no such file",
      "README.md:3: docs/a.md#nowhere: no heading has the anchor #nowhere",
      "docs/a.md:4: ../../elsewhere.md: no such file",
  };
  EXPECT_EQ(broken, expected) << Lines(broken);
  EXPECT_EQ(UnlinkedChapters(root), std::vector<std::string>{"docs/b.md"});
  fs::remove_all(root);

  const std::set<std::string> keys =
      ServerKeys("if (key == \"port\") {} else if (key == \"login_key\") {} if (key == \"connections\") {}");
  EXPECT_EQ(keys, (std::set<std::string>{"connections", "login_key", "port"}));
  const std::set<std::string> entries =
      SettingEntries("## Settings\n#### `port`\nText `connections` here.\n#### `old_key`\n```\n# `login_key`\n```\n");
  EXPECT_EQ(Difference(keys, entries), (std::vector<std::string>{"connections", "login_key"}));
  EXPECT_EQ(Difference(entries, keys), std::vector<std::string>{"old_key"});

  const std::string unit =
      "# a comment=x\n[Service]\nUser=svc\nExecStart=/usr/bin/s --config /etc/s/s.ini\nExecReload=/bin/kill -HUP "
      "$MAINPID\nStateDirectory=s\nRuntimeDirectory=s\nConfigurationDirectory=s\nReadWritePaths=-/var/b\n";
  const std::string chapter =
      "ExecStart=/usr/bin/s --config /etc/s/s.ini\nthe account `svc`, /var/lib/s, /run/s, /etc/s, /var/b\n"
      "journalctl -u s, systemctl reload s\n";
  EXPECT_TRUE(UnitDisagreements(unit, "s", chapter).empty()) << Lines(UnitDisagreements(unit, "s", chapter));
  const std::string moved = std::regex_replace(unit, std::regex("/usr/bin/s"), "/opt/s");
  EXPECT_EQ(UnitDisagreements(moved, "s", chapter),
            std::vector<std::string>{
                "the chapter does not say ExecStart=/opt/s --config /etc/s/s.ini (the unit's ExecStart line)"});
  EXPECT_EQ(UnitDisagreements(unit, "t", chapter),
            (std::vector<std::string>{"the chapter does not say journalctl -u t (where its log is read)",
                                      "the chapter does not say systemctl reload t (how it is reloaded)"}));
}

TEST(DocsLinks, AnchorsAreMadeAsTheViewerMakesThem) {
  struct Case {
    const char* heading;
    const char* anchor;
  } cases[] = {
      {"Section `[server]`", "section-server"},
      {"`login_key`", "login_key"},
      {"server.ini", "serverini"},
      {"Tools > Check", "tools--check"},
      {"The server's certificate", "the-servers-certificate"},
      {"What PISCES 1.6.1 cannot hold", "what-pisces-161-cannot-hold"},
      {"A backup, restore or check cut off", "a-backup-restore-or-check-cut-off"},
      {"See [Sizing](server.md#sizing)", "see-sizing"},
  };
  for (const Case& c : cases) EXPECT_EQ(Slug(c.heading), c.anchor) << c.heading;
}

}  // namespace
