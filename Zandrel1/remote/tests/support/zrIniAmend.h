// Amends a server configuration file as a person editing it would, for tests
// that start from a base configuration and change a few keys: the server
// refuses a section or a key given twice, so lines are not simply appended.
//
//   AmendIni(config) << "[server]\nsecurity = plain\n[limits]\nconnections = " << n << "\n";
//
// Each "key = value" line streamed in replaces the line of the same key in
// the same section of the file, or is added at the end of that section; a
// section the file lacks is added at its end. Comments and blank lines of
// the amendment are left out. The file is rewritten when the temporary
// ends (at the end of the statement).

#ifndef ZANDREL_REMOTE_TESTS_SUPPORT_ZRINIAMEND_H
#define ZANDREL_REMOTE_TESTS_SUPPORT_ZRINIAMEND_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class AmendIni final {
 public:
  explicit AmendIni(std::string path) : m_path(std::move(path)) {}
  AmendIni(const AmendIni&) = delete;
  AmendIni& operator=(const AmendIni&) = delete;
  ~AmendIni() { Apply(); }

  template <class T>
  AmendIni& operator<<(const T& value) {
    m_text << value;
    return *this;
  }

 private:
  static std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
  }
  static bool IsSection(const std::string& trimmed) { return !trimmed.empty() && trimmed.front() == '['; }
  static std::string KeyOf(const std::string& trimmed) {
    const size_t eq = trimmed.find('=');
    return eq == std::string::npos ? std::string() : Trim(trimmed.substr(0, eq));
  }

  void Apply() {
    std::vector<std::string> lines;
    {
      std::ifstream in(m_path);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::istringstream amendment(m_text.str());
    std::string section;
    for (std::string line; std::getline(amendment, line);) {
      const std::string t = Trim(line);
      if (t.empty() || t[0] == ';' || t[0] == '#') continue;
      if (IsSection(t)) {
        section = t;
        continue;
      }
      Set(lines, section, KeyOf(t), t);
    }
    std::ofstream out(m_path, std::ios::trunc);
    for (const std::string& line : lines) out << line << "\n";
  }

  // Puts `line` (of `key`) into `section` of `lines`.
  static void Set(std::vector<std::string>& lines, const std::string& section, const std::string& key,
                  const std::string& line) {
    size_t at = 0;
    while (at < lines.size() && Trim(lines[at]) != section) ++at;
    if (at == lines.size()) {
      lines.push_back(section);
      lines.push_back(line);
      return;
    }
    size_t end = at + 1;  // past the section's last line
    for (; end < lines.size() && !IsSection(Trim(lines[end])); ++end) {
      if (!key.empty() && KeyOf(Trim(lines[end])) == key) {
        lines[end] = line;
        return;
      }
    }
    lines.insert(lines.begin() + long(end), line);
  }

  const std::string m_path;
  std::ostringstream m_text;
};

#endif  // ZANDREL_REMOTE_TESTS_SUPPORT_ZRINIAMEND_H
