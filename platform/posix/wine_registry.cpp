#include "platform/posix/wine_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/file_system.h"
#include "platform/posix/windows_error.h"

namespace tervane::platform {
namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
constexpr std::string_view kRelativeTo = ";; All keys relative to \\\\Machine";
constexpr std::string_view kMachineRoot = "\\registry\\machine\\";
// Every Wine prefix has CurrentControlSet as a link to ControlSet001; a fresh hive gets it too,
// so that Wine, once it sets the prefix up, finds our keys where its programs look.
constexpr std::string_view kControlSet = "system\\currentcontrolset";
constexpr char kControlSetKey[] = "System\\CurrentControlSet";
constexpr char kControlSetTarget[] = "\\REGISTRY\\Machine\\System\\ControlSet001";
constexpr int kRegLink = 6;
constexpr int kRegMultiSz = 7;
constexpr char kLinkHex[] = "hex(6):";
constexpr std::size_t kNone = std::string::npos;

// ---- Text: our strings are UTF-8, the hive's are UTF-16 units written as ASCII with escapes.

std::u16string Utf8ToUtf16(std::string_view text) {
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    char32_t cp = lead;
    std::size_t length = 1;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        cp = lead & 0x1F, length = 2;
      } else if ((lead & 0xF0) == 0xE0) {
        cp = lead & 0x0F, length = 3;
      } else if ((lead & 0xF8) == 0xF0) {
        cp = lead & 0x07, length = 4;
      } else {
        length = 0;
      }
      bool valid = length != 0 && i + length <= text.size();
      for (std::size_t k = 1; valid && k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        valid = (next & 0xC0) == 0x80;
        cp = (cp << 6) | (next & 0x3F);
      }
      if (!valid || cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out += u'\uFFFD';
        ++i;
        continue;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string Fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsHexDigit(char16_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Wine's escaping of key names and string data: a backslash and the context's two quote
// characters get a backslash, control characters their C escape (or octal), and everything
// beyond ASCII a \x escape of its UTF-16 unit, with four digits when a hex digit follows so
// that the escape cannot run on into it.
std::string Escape(std::string_view utf8, char quote1, char quote2) {
  static constexpr char kEscapes[] = ".......abtnvfr.............e....";
  const std::u16string text = Utf8ToUtf16(utf8);
  std::string out;
  out.reserve(text.size() + 8);
  char buffer[16];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool more = i + 1 < text.size();
    if (c > 127) {
      const bool hexFollows = more && text[i + 1] < 128 && IsHexDigit(text[i + 1]);
      std::snprintf(buffer, sizeof buffer, hexFollows ? "\\x%04x" : "\\x%x", unsigned{c});
      out += buffer;
    } else if (c < 32) {
      if (kEscapes[c] != '.') {
        out += '\\';
        out += kEscapes[c];
      } else {
        const bool octalFollows = more && text[i + 1] >= '0' && text[i + 1] <= '7';
        std::snprintf(buffer, sizeof buffer, octalFollows ? "\\%03o" : "\\%o", unsigned{c});
        out += buffer;
      }
    } else {
      if (c == '\\' || c == quote1 || c == quote2) out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reads escaped text from `pos` up to the unescaped `end` character, as UTF-16 units. Returns
// the position of that character, or kNone when the line ends first.
std::size_t Unescape(std::string_view line, std::size_t pos, char end, std::u16string& out) {
  std::string raw;  // unescaped bytes: UTF-8 as the file holds them
  auto flush = [&] {
    out += Utf8ToUtf16(raw);
    raw.clear();
  };
  while (pos < line.size()) {
    const char c = line[pos++];
    if (c == end) {
      flush();
      return pos - 1;
    }
    if (c != '\\') {
      raw += c;
      continue;
    }
    if (pos >= line.size()) break;
    const char kind = line[pos++];
    unsigned value = 0;
    switch (kind) {
      case 'a':
        value = 7;
        break;
      case 'b':
        value = 8;
        break;
      case 'e':
        value = 27;
        break;
      case 'f':
        value = 12;
        break;
      case 'n':
        value = 10;
        break;
      case 'r':
        value = 13;
        break;
      case 't':
        value = 9;
        break;
      case 'v':
        value = 11;
        break;
      case 'x': {
        int digits = 0;
        while (digits < 4 && pos < line.size() && HexValue(line[pos]) >= 0) {
          value = value * 16 + static_cast<unsigned>(HexValue(line[pos++]));
          ++digits;
        }
        if (digits == 0) value = 'x';
        break;
      }
      default:
        if (kind >= '0' && kind <= '7') {
          value = static_cast<unsigned>(kind - '0');
          for (int digits = 1;
               digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++digits) {
            value = value * 8 + static_cast<unsigned>(line[pos++] - '0');
          }
        } else {
          raw += kind;  // an escaped quote, bracket or backslash stands for itself
          continue;
        }
    }
    flush();
    out += static_cast<char16_t>(value);
  }
  flush();
  return kNone;
}

// A line without the carriage return that a hive edited on Windows may carry.
std::string_view Text(const std::string& line) {
  std::string_view text = line;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// "A\B\C" with surplus backslashes at the ends removed; false for an empty key or component.
bool NormalizeKey(std::string_view key, std::string& out) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  if (key.empty() || key.find("\\\\") != std::string_view::npos) return false;
  out.assign(key);
  return true;
}

// The key of a section header line "[Key\\Path] time" and where its closing bracket is.
bool SectionKey(std::string_view line, std::string& key, std::size_t& close) {
  if (line.empty() || line[0] != '[') return false;
  std::u16string name;
  close = Unescape(line, 1, ']', name);
  return close != kNone && NormalizeKey(Utf16ToUtf8(name), key);
}

// The folded name of a value line ("Name"=... or @=...) and where its data begins.
bool ValueName(std::string_view line, std::string& folded, std::size_t& data) {
  if (line.size() >= 2 && line[0] == '@' && line[1] == '=') {
    folded.clear();
    data = 2;
    return true;
  }
  if (line.empty() || line[0] != '"') return false;
  std::u16string name;
  const std::size_t close = Unescape(line, 1, '"', name);
  if (close == kNone || close + 1 >= line.size() || line[close + 1] != '=') return false;
  folded = Fold(Utf16ToUtf8(name));
  data = close + 2;
  return true;
}

struct Stamp {
  std::string seconds;   // the header's Unix time
  std::string fileTime;  // the #time line's FILETIME, 100 ns since 1601, in hex
};

Stamp Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const unsigned long long fileTime = static_cast<unsigned long long>(now.tv_sec) * 10000000ULL +
                                      static_cast<unsigned long long>(now.tv_nsec) / 100ULL +
                                      116444736000000000ULL;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%llx", fileTime);
  return {std::to_string(now.tv_sec), buffer};
}

// Wine's binary form: hex bytes separated by commas, a backslash and a new line of two blanks
// once the line has passed 76 characters.
std::vector<std::string> HexValueLines(const std::string& nameText, int type,
                                       const std::string& bytes) {
  std::vector<std::string> lines;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "hex(%x):", type);
  std::string line = nameText + buffer;
  std::size_t count = line.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(bytes[i]));
    line += buffer;
    count += 2;
    if (i + 1 < bytes.size()) {
      line += ',';
      if (++count > 76) {
        line += '\\';
        lines.push_back(std::move(line));
        line = "  ";
        count = 2;
      }
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

// The bytes of "hex(N):xx,xx,\ ..." text (continuations joined); false for anything else.
bool ParseHexBytes(std::string_view text, std::string& bytes) {
  int high = -1;
  for (char c : text) {
    const int value = HexValue(c);
    if (value >= 0) {
      if (high < 0) {
        high = value;
      } else {
        bytes += static_cast<char>(high * 16 + value);
        high = -1;
      }
    } else if (c == ',' || c == ' ' || c == '\t' || c == '\\' || c == '\r') {
      if (high >= 0) return false;
    } else {
      return false;
    }
  }
  return high < 0;
}

// The hive as lines, with each key's section found by its folded path.
struct Hive {
  std::vector<std::string> lines;
  bool finalNewline = true;
  std::unordered_map<std::string, std::size_t> sections;  // folded key -> its header line
  std::unordered_set<std::string> keys;                   // every key, parents included

  void Index() {
    sections.clear();
    keys.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string key;
      std::size_t close = 0;
      if (!SectionKey(Text(lines[i]), key, close)) continue;
      AddKey(Fold(key), i);
    }
  }

  void AddKey(const std::string& folded, std::size_t header) {
    sections.emplace(folded, header);  // a repeated section: Wine adds to the first one's key
    for (std::size_t cut = folded.find('\\'); cut != kNone; cut = folded.find('\\', cut + 1)) {
      keys.insert(folded.substr(0, cut));
    }
    keys.insert(folded);
  }

  std::size_t Section(const std::string& key) const {
    auto found = sections.find(Fold(key));
    return found == sections.end() ? kNone : found->second;
  }

  std::size_t SectionEnd(std::size_t header) const {
    std::size_t end = header + 1;
    while (end < lines.size() && !(lines[end].size() > 0 && lines[end][0] == '[')) ++end;
    return end;
  }

  // The line after a value's last continuation line.
  std::size_t ValueEnd(std::size_t first, std::size_t sectionEnd) const {
    std::size_t line = first;
    while (line + 1 < sectionEnd && !Text(lines[line]).empty() &&
           Text(lines[line]).back() == '\\') {
      ++line;
    }
    return line + 1;
  }

  // The first line of the value `folded` in the section at `header`, or kNone.
  std::size_t Value(std::size_t header, const std::string& folded, std::size_t& valueEnd) const {
    const std::size_t end = SectionEnd(header);
    for (std::size_t line = header + 1; line < end;) {
      const std::size_t next = ValueEnd(line, end);
      std::string name;
      std::size_t data = 0;
      if (ValueName(Text(lines[line]), name, data) && name == folded) {
        valueEnd = next;
        return line;
      }
      line = next;
    }
    return kNone;
  }

  // Where a link key leads (its REG_LINK SymbolicLinkValue below \Registry\Machine), or "".
  std::string LinkTarget(std::size_t header) const {
    const std::size_t end = SectionEnd(header);
    bool link = false;
    for (std::size_t line = header + 1; line < end && !link; ++line)
      link = Text(lines[line]) == "#link";
    std::size_t valueEnd = 0;
    const std::size_t first = link ? Value(header, "symboliclinkvalue", valueEnd) : kNone;
    if (first == kNone) return "";
    std::string text;
    for (std::size_t line = first; line < valueEnd; ++line) text += Text(lines[line]);
    std::string name;
    std::size_t data = 0;
    ValueName(text, name, data);
    std::string bytes;
    if (text.compare(data, std::strlen(kLinkHex), kLinkHex) != 0 ||
        !ParseHexBytes(std::string_view(text).substr(data + std::strlen(kLinkHex)), bytes) ||
        bytes.size() % 2 != 0) {
      return "";
    }
    std::u16string target;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      target += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    const std::string path = Utf16ToUtf8(target);
    std::string key;
    if (Fold(path).compare(0, kMachineRoot.size(), kMachineRoot) != 0 ||
        !NormalizeKey(std::string_view(path).substr(kMachineRoot.size()), key)) {
      return "";
    }
    return key;
  }

  // The key that `key` names once Wine's link keys along its path are followed.
  std::string Resolve(std::string key) const {
    for (int hop = 0; hop < 16; ++hop) {
      bool moved = false;
      for (std::size_t cut = key.find('\\'); !moved; cut = key.find('\\', cut + 1)) {
        const std::string prefix = key.substr(0, cut);
        const std::size_t header = Section(prefix);
        const std::string target = header == kNone ? "" : LinkTarget(header);
        if (!target.empty()) {
          key = target + (cut == kNone ? "" : key.substr(cut));
          moved = true;
        }
        if (cut == kNone) break;
      }
      if (!moved) break;
    }
    return key;
  }

  bool Exists(const std::string& key) const { return keys.count(Fold(key)) != 0; }

  // Appends a section for `key`, as Wine separates sections: after a blank line.
  std::size_t AddSection(const std::string& key, const Stamp& stamp) {
    if (!lines.empty() && !Text(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + Escape(key, '[', ']') + "] " + stamp.seconds);
    lines.push_back("#time=" + stamp.fileTime);
    AddKey(Fold(key), lines.size() - 2);
    return lines.size() - 2;
  }

  // Wine's CurrentControlSet link, when the hive has no such key and `key` lies below it.
  void AddControlSetLink(const std::string& key, const Stamp& stamp) {
    const std::string folded = Fold(key);
    if (Exists(std::string(kControlSet)) ||
        folded.compare(0, kControlSet.size(), kControlSet) != 0 ||
        (folded.size() > kControlSet.size() && folded[kControlSet.size()] != '\\')) {
      return;
    }
    std::string bytes;  // UTF-16LE without a NUL, as REG_LINK holds it
    for (char c : std::string_view(kControlSetTarget)) bytes += {c, '\0'};
    const std::size_t header = AddSection(kControlSetKey, stamp);
    std::vector<std::string> link = HexValueLines("\"SymbolicLinkValue\"=", kRegLink, bytes);
    link.insert(link.begin(), "#link");
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header + 2), link.begin(), link.end());
  }

  // A key's last write time moves when one of its values changes.
  void Touch(std::size_t header, const Stamp& stamp) {
    std::string key;
    std::size_t close = 0;
    if (!SectionKey(Text(lines[header]), key, close)) return;
    lines[header] = lines[header].substr(0, close + 1) + " " + stamp.seconds;
    if (header + 1 < lines.size() && Text(lines[header + 1]).substr(0, 6) == "#time=") {
      lines[header + 1] = "#time=" + stamp.fileTime;
    }
  }
};

// Reads the hive. A missing or empty file is a fresh prefix's hive: Wine's header only.
std::uint32_t LoadHive(const std::string& path, Hive& hive, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {
    why = "cannot read " + path + ": " + std::strerror(errno);
    return WindowsErrorFromErrno(errno, ErrnoContext::kReading);
  }
  std::string content;
  if (fd >= 0) {
    char buffer[65536];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int error = errno;
        close(fd);
        why = "cannot read " + path + ": " + std::strerror(error);
        return WindowsErrorFromErrno(error, ErrnoContext::kReading);
      }
      if (got == 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
  }
  hive = Hive{};
  if (content.empty()) {
    hive.lines = {std::string(kHeader), std::string(kRelativeTo)};
  } else {
    std::size_t start = 0;
    for (std::size_t end; (end = content.find('\n', start)) != kNone; start = end + 1) {
      hive.lines.emplace_back(content, start, end - start);
    }
    hive.finalNewline = start == content.size();
    if (!hive.finalNewline) hive.lines.emplace_back(content, start);
  }
  hive.Index();
  return 0;
}

// Writes the hive beside the old one and renames it over, so that a reader (or a crash) never
// meets half a hive. The new file keeps the old one's owner and mode: the assistant runs as
// root, while the prefix and Wine belong to the user.
std::uint32_t SaveHive(const std::string& path, const Hive& hive, std::string& why) {
  std::string content;
  for (std::size_t i = 0; i < hive.lines.size(); ++i) {
    content += hive.lines[i];
    if (i + 1 < hive.lines.size() || hive.finalNewline) content += '\n';
  }
  struct stat old {};
  const bool replacing = stat(path.c_str(), &old) == 0;
  std::string temporary = path + ".tervane-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    why = "cannot write " + temporary + ": " + std::strerror(errno);
    return WindowsErrorFromErrno(errno, ErrnoContext::kWriting);
  }
  int error = 0;
  if (fchmod(fd, replacing ? (old.st_mode & 07777) : 0644) != 0) error = errno;
  if (replacing && fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only root may hand a file to another owner; anyone else writes a hive they own.
  }
  for (std::size_t done = 0; error == 0 && done < content.size();) {
    const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) error = errno;
    if (wrote > 0) done += static_cast<std::size_t>(wrote);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    why = "cannot write " + path + ": " + std::strerror(error);
    return WindowsErrorFromErrno(error, ErrnoContext::kWriting);
  }
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    fsync(folderFd);
    close(folderFd);
  }
  return 0;
}

// The key's name in the hive's form, and the hive it is to be found in.
std::uint32_t LoadKeyHive(const std::string& path, const std::string& key, std::string& normal,
                          Hive& hive, std::string& why) {
  if (!NormalizeKey(key, normal)) {
    why = "no key name: \"" + key + "\"";
    return kErrorInvalidParameter;
  }
  return LoadHive(path, hive, why);
}

}  // namespace

WineRegistry::WineRegistry(WinePrefix prefix) : prefix_(std::move(prefix)) {}

std::uint32_t WineRegistry::Fail(std::uint32_t error, std::string why) {
  lastFailure_ = std::move(why);
  return error;
}

std::uint32_t WineRegistry::OpenKey(const std::string& key) {
  std::string normal;
  Hive hive;
  std::string why;
  if (std::uint32_t error = LoadKeyHive(HivePath(), key, normal, hive, why)) {
    return Fail(error, why);
  }
  return hive.Exists(hive.Resolve(normal)) ? 0u : std::uint32_t{kErrorFileNotFound};
}

std::uint32_t WineRegistry::CreateKey(const std::string& key) {
  std::string normal;
  Hive hive;
  std::string why;
  if (std::uint32_t error = LoadKeyHive(HivePath(), key, normal, hive, why)) {
    return Fail(error, why);
  }
  if (hive.Exists(hive.Resolve(normal))) return 0;
  if (prefix_.ServerRunning(why)) return Fail(kErrorAccessDenied, why);
  const Stamp stamp = Now();
  hive.AddControlSetLink(normal, stamp);
  hive.AddSection(hive.Resolve(normal), stamp);
  if (std::uint32_t error = SaveHive(HivePath(), hive, why)) return Fail(error, why);
  return 0;
}

std::uint32_t WineRegistry::SetStringValue(const std::string& key, const std::string& name,
                                           const std::string& data) {
  return SetValue(key, name, false, {data});
}

std::uint32_t WineRegistry::SetMultiStringValue(const std::string& key, const std::string& name,
                                                const std::vector<std::string>& data) {
  return SetValue(key, name, true, data);
}

std::uint32_t WineRegistry::SetValue(const std::string& key, const std::string& name, bool multi,
                                     const std::vector<std::string>& strings) {
  std::string normal;
  Hive hive;
  std::string why;
  if (std::uint32_t error = LoadKeyHive(HivePath(), key, normal, hive, why)) {
    return Fail(error, why);
  }
  const std::string resolved = hive.Resolve(normal);
  if (!hive.Exists(resolved)) {
    return Fail(kErrorFileNotFound, "there is no key " + normal + " in " + HivePath());
  }
  if (prefix_.ServerRunning(why)) return Fail(kErrorAccessDenied, why);

  const std::string nameText = name.empty() ? "@=" : "\"" + Escape(name, '"', '"') + "\"=";
  std::vector<std::string> valueLines;
  if (multi) {
    std::string bytes;  // UTF-16LE, each string with its NUL, then the empty string's NUL
    for (const std::string& text : strings) {
      for (char16_t unit : Utf8ToUtf16(text) + u'\0') {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
      }
    }
    bytes.append(2, '\0');
    valueLines = HexValueLines(nameText, kRegMultiSz, bytes);
  } else {
    valueLines.push_back(nameText + "\"" + Escape(strings.front(), '"', '"') + "\"");
  }

  const Stamp stamp = Now();
  std::size_t header = hive.Section(resolved);
  if (header == kNone) {
    header = hive.AddSection(resolved, stamp);
  } else {
    hive.Touch(header, stamp);
  }
  std::size_t valueEnd = 0;
  const std::size_t first = hive.Value(header, Fold(name), valueEnd);
  auto& lines = hive.lines;
  if (first != kNone) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first),
                lines.begin() + static_cast<std::ptrdiff_t>(valueEnd));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(first), valueLines.begin(),
                 valueLines.end());
  } else {
    std::size_t at = hive.SectionEnd(header);
    while (at > header + 1 && Text(lines[at - 1]).empty()) --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), valueLines.begin(),
                 valueLines.end());
  }
  if (std::uint32_t error = SaveHive(HivePath(), hive, why)) return Fail(error, why);
  return 0;
}

bool WineRegistry::ReadStringValue(const std::string& key, const std::string& name,
                                   std::string& data) const {
  std::string normal;
  Hive hive;
  std::string why;
  if (!NormalizeKey(key, normal) || LoadHive(HivePath(), hive, why) != 0) return false;
  const std::size_t header = hive.Section(hive.Resolve(normal));
  std::size_t valueEnd = 0;
  const std::size_t line = header == kNone ? kNone : hive.Value(header, Fold(name), valueEnd);
  if (line == kNone) return false;
  const std::string_view text = Text(hive.lines[line]);
  std::string folded;
  std::size_t at = 0;
  ValueName(text, folded, at);
  for (std::string_view form : {"str(1):", "str(2):"}) {
    if (text.substr(at, form.size()) == form) at += form.size();
  }
  if (at >= text.size() || text[at] != '"') return false;
  std::u16string value;
  if (Unescape(text, at + 1, '"', value) == kNone) return false;
  data = Utf16ToUtf8(value);
  return true;
}

}  // namespace tervane::platform
