// The operator's guide quotes every text the updater and the setup assistant can show, in its
// troubleshooting chapter. These tests hold that chapter to the programs: every text of the
// updater's catalogue and every text the setup assistant's sources log or show in a box must be
// quoted there (the catalogue's under its code's anchor), and every text the chapter quotes must
// be one the programs still have.
//
// How the chapter quotes a text: a line "Text: `...`" (or "Title: `...`", or
// "Title `...`, text: `...`"), or a line "Text (...):" followed by a fenced block with one line
// of the message per line; or, in the table of normal progress lines, a row that begins with
// its codes' anchors and the text: "| <span id="msg-5"></span>`...` | ...". The line ending that closes a message is left out, and a part the
// program fills in is written `<what goes there>`.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "report/guide_groups.h"
#include "tests/support/temp_folder.h"
#include "updater/core/message_catalogue.h"

namespace tervane {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = TERVANE_SOURCE_DIR;
const fs::path kChapter = kSourceDir / "docs" / "guide" / "05-troubleshooting.md";

// A text reduced to what the chapter can show. In a quote from the chapter, each `<...>` part is
// kPlaceholder. In a pattern from the code, kPlaceholder stands for one printf-style value (which
// the chapter writes as one `<...>`), and kAnyChar followed by kAnyRun for a part that the code
// puts together at run time (one character or more, which the chapter may write partly as text:
// `The Wine prefix <prefix>` for a variable holding "The Wine prefix " and a path).
constexpr char kPlaceholder = '\x01';
constexpr char kAnyChar = '\x02';
constexpr char kAnyRun = '\x03';

// Glob matching of a pattern from the code against a quote from the chapter.
bool Matches(std::string_view pattern, std::string_view quote) {
  std::size_t p = 0, q = 0;
  std::size_t starP = std::string_view::npos, starQ = 0;
  while (q < quote.size()) {
    if (p < pattern.size() && pattern[p] == kAnyRun) {
      starP = p++;
      starQ = q;
    } else if (p < pattern.size() && (pattern[p] == quote[q] || pattern[p] == kAnyChar)) {
      ++p;
      ++q;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      q = ++starQ;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == kAnyRun) ++p;
  return p == pattern.size();
}

// The line breaks of a text as the chapter shows them: the closing "\r\n" left out, and "\r\n",
// "\n\r" (the order some boxes have) and a lone "\r" or "\n" each one line break.
std::string ShownLines(std::string_view text) {
  if (text.ends_with("\r\n")) text.remove_suffix(2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      out.push_back(c);
      continue;
    }
    const bool pair =
        i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c;
    if (pair) ++i;
    out.push_back('\n');
  }
  return out;
}

// printf conversions in a literal text (%d, %ld, %04x, %s, %S, %08.8lx) become kPlaceholder.
std::string PlaceholdersMarked(std::string_view text) {
  static const std::regex conversion("%[-0-9.]*l?[dsSxu]");
  return std::regex_replace(std::string(text), conversion, std::string(1, kPlaceholder));
}

// A pattern from a catalogue text.
std::string CataloguePattern(std::string_view format) {
  return PlaceholdersMarked(ShownLines(format));
}

// A quote from the chapter with each `<...>` part marked.
std::string QuoteMarked(std::string_view quote) {
  static const std::regex part("<[^<>`]+>");
  return std::regex_replace(std::string(quote), part, std::string(1, kPlaceholder));
}

std::string Visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == kPlaceholder) {
      out += "<...>";
    } else if (c == kAnyChar) {
      out += "<*";
    } else if (c == kAnyRun) {
      out += ">";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- The chapter ------------------------------------------------------------------------------

// The part of the chapter under one heading, with the anchors given to it (the heading's
// {#...} and any <span id="..."> below it) and the texts and titles it quotes.
struct Section {
  std::string heading;
  std::vector<std::string> anchors;
  std::vector<std::string> texts;
  std::vector<std::string> titles;
  std::string body;

  bool Has(std::string_view anchor) const {
    return std::find(anchors.begin(), anchors.end(), anchor) != anchors.end();
  }
  bool AnchoredAs(std::string_view prefix) const {
    return std::any_of(anchors.begin(), anchors.end(),
                       [&](const std::string& a) { return a.starts_with(prefix); });
  }
};

// The text between the backticks that open at `from`, or nothing.
std::optional<std::string> Backticked(const std::string& line, std::size_t from) {
  if (from >= line.size() || line[from] != '`') return std::nullopt;
  const std::size_t end = line.find('`', from + 1);
  if (end == std::string::npos) return std::nullopt;
  return line.substr(from + 1, end - from - 1);
}

std::vector<Section> ReadChapter(const std::string& markdown) {
  static const std::regex headingAnchor(R"(\{#([A-Za-z0-9-]+)\}\s*$)");
  static const std::regex span(R"re(<span id="([A-Za-z0-9-]+)"></span>)re");
  static const std::regex blockIntro(R"(^Text \([^)]*\):\s*$)");
  std::vector<Section> sections(1);
  std::istringstream in(markdown);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  bool inFence = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("```")) inFence = !inFence;
    if (!inFence && line.starts_with("#")) {
      Section next;
      next.heading = line;
      std::smatch m;
      if (std::regex_search(line, m, headingAnchor)) next.anchors.push_back(m[1]);
      sections.push_back(std::move(next));
      continue;
    }
    // A row of the progress table is an entry of its own: its anchors, then its text.
    if (!inFence && line.starts_with("| <span id=")) {
      Section row;
      row.heading = line;
      std::size_t at = 2;
      std::smatch m;
      std::string rest = line.substr(at);
      while (std::regex_search(rest, m, span) && m.position(0) == 0) {
        row.anchors.push_back(m[1]);
        at += static_cast<std::size_t>(m.length(0));
        rest = line.substr(at);
      }
      if (auto text = Backticked(line, at)) row.texts.push_back(*text);
      row.body = line + "\n";
      sections.push_back(std::move(row));
      continue;
    }
    Section& section = sections.back();
    section.body += line + "\n";
    if (inFence) continue;
    // Anchors of their own lines (the chapter's introduction shows one in backticks).
    if (line.starts_with("<span ")) {
      for (auto it = std::sregex_iterator(line.begin(), line.end(), span);
           it != std::sregex_iterator(); ++it) {
        section.anchors.push_back((*it)[1]);
      }
    }
    if (line.starts_with("Text: ")) {
      if (auto text = Backticked(line, 6)) section.texts.push_back(*text);
    } else if (line.starts_with("Title: ")) {
      if (auto title = Backticked(line, 7)) section.titles.push_back(*title);
    } else if (line.starts_with("Title `")) {
      const auto title = Backticked(line, 6);
      const std::size_t textAt = line.find(", text: `");
      if (title && textAt != std::string::npos) {
        section.titles.push_back(*title);
        if (auto text = Backticked(line, textAt + 8)) section.texts.push_back(*text);
      }
    } else if (std::regex_match(line, blockIntro)) {
      std::size_t j = i + 1;
      while (j < lines.size() && lines[j].empty()) ++j;
      if (j < lines.size() && lines[j].starts_with("```")) {
        std::string text;
        for (std::size_t k = j + 1; k < lines.size() && !lines[k].starts_with("```"); ++k) {
          if (k > j + 1) text += "\n";
          text += lines[k];
        }
        section.texts.push_back(text);
      }
    }
  }
  return sections;
}

// --- The setup assistant's sources ------------------------------------------------------------

// Its texts are written where they are logged or shown, joined from literals and values. A small
// reader of C++ tokens finds them: the arguments of the calls that log or show a text, and what
// is assigned to the variables that carry a text to them.
struct Token {
  enum Kind { kString, kWord, kPunct } kind;
  std::string text;
};

// Whether only blanks stand before `i` on its line.
bool StartsLine(const std::string& src, std::size_t i) {
  while (i > 0 && (src[i - 1] == ' ' || src[i - 1] == '\t')) --i;
  return i == 0 || src[i - 1] == '\n';
}

std::vector<Token> Tokenize(const std::string& src) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return k < src.size() ? src[k] : '\0'; };
  while (i < src.size()) {
    const char c = src[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '/' && at(i + 1) == '/') {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (c == '/' && at(i + 1) == '*') {
      const std::size_t end = src.find("*/", i + 2);
      i = end == std::string::npos ? src.size() : end + 2;
    } else if (c == '#' && StartsLine(src, i)) {
      while (i < src.size() && src[i] != '\n') ++i;  // a preprocessor line
    } else if (c == 'R' && at(i + 1) == '"') {
      const std::size_t open = src.find('(', i + 2);
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = src.find(close, open);
      tokens.push_back({Token::kString, src.substr(open + 1, end - open - 1)});
      i = end + close.size();
    } else if (c == '"' || c == '\'') {
      std::string text;
      std::size_t k = i + 1;
      for (; k < src.size() && src[k] != c; ++k) {
        if (src[k] != '\\') {
          text.push_back(src[k]);
          continue;
        }
        const char e = at(++k);
        text.push_back(e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e);
      }
      if (c == '"') tokens.push_back({Token::kString, text});
      i = k + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t k = i;
      while (k < src.size() && (std::isalnum(static_cast<unsigned char>(src[k])) || src[k] == '_'))
        ++k;
      tokens.push_back({Token::kWord, src.substr(i, k - i)});
      i = k;
    } else {
      static const std::vector<std::string> pairs = {
          "::", "==", "!=", "+=", "<=", ">=", "->", "&&", "||", "<<", ">>"};
      std::string op(1, c);
      for (const std::string& pair : pairs) {
        if (src.compare(i, 2, pair) == 0) op = pair;
      }
      tokens.push_back({Token::kPunct, op});
      i += op.size();
    }
  }
  return tokens;
}

using Tokens = std::vector<Token>;
using Range = std::pair<std::size_t, std::size_t>;  // [first, last)

bool Is(const Tokens& t, std::size_t i, std::string_view punct) {
  return i < t.size() && t[i].kind == Token::kPunct && t[i].text == punct;
}

int Depth(const Token& token) {
  if (token.kind != Token::kPunct) return 0;
  if (token.text == "(" || token.text == "[" || token.text == "{") return 1;
  if (token.text == ")" || token.text == "]" || token.text == "}") return -1;
  return 0;
}

// Splits a range at the top-level tokens `punct`.
std::vector<Range> SplitTop(const Tokens& t, Range r, std::string_view punct) {
  std::vector<Range> parts;
  int depth = 0;
  std::size_t start = r.first;
  for (std::size_t i = r.first; i < r.second; ++i) {
    depth += Depth(t[i]);
    if (depth == 0 && Is(t, i, punct)) {
      parts.push_back({start, i});
      start = i + 1;
    }
  }
  parts.push_back({start, r.second});
  return parts;
}

// A literal's raw text (line breaks and printf conversions as written) joined with run-time
// parts as kAnyChar kAnyRun.
using RawText = std::string;
constexpr std::string_view kRunTime = "\x02\x03";

class SetupSources {
 public:
  // The texts the sources log or show, and the titles of their boxes, as patterns.
  std::set<std::string> texts;
  std::set<std::string> titles;

  void Read(const std::vector<fs::path>& files) {
    std::vector<Tokens> all;
    for (const fs::path& file : files) all.push_back(Tokenize(ReadFile(file)));
    // Names given to a literal text anywhere (constants, in headers too) first, then each
    // file's own texts with its own local names.
    for (const Tokens& t : all) CollectNames(t, /*literalOnly=*/true, constants_);
    for (const Tokens& t : all) {
      locals_ = constants_;
      CollectNames(t, /*literalOnly=*/false, locals_);
      CollectTexts(t);
    }
  }

 private:
  // `const ... NAME = value;` and `constexpr ... NAME = value;`: a name whose value is known
  // where it is used. A name given two different values stands for a run-time part.
  void CollectNames(const Tokens& t, bool literalOnly, std::map<std::string, RawText>& names) {
    for (std::size_t i = 1; i + 1 < t.size(); ++i) {
      if (t[i].kind != Token::kWord || (!Is(t, i + 1, "=") && !Is(t, i + 1, "["))) continue;
      std::size_t eq = i + 1;
      if (Is(t, eq, "[")) {
        if (!Is(t, eq + 1, "]") || !Is(t, eq + 2, "=")) continue;
        eq += 2;
      }
      std::size_t start = i;
      while (start > 0 && !Is(t, start - 1, ";") && !Is(t, start - 1, "{") &&
             !Is(t, start - 1, "}") && !Is(t, start - 1, "(") && !Is(t, start - 1, ","))
        --start;
      bool declared = false;
      for (std::size_t k = start; k < i; ++k) {
        declared |= t[k].text == "const" || t[k].text == "constexpr";
      }
      if (!declared) continue;
      std::size_t end = eq + 1;
      for (int depth = 0; end < t.size() && (depth > 0 || !Is(t, end, ";")); ++end) {
        depth += Depth(t[end]);
      }
      const std::vector<RawText> values = Expression(t, {eq + 1, end});
      if (values.size() != 1) continue;
      // A value that begins with a run-time part says little (and the same name may be a
      // parameter elsewhere in the file): such a name stays a run-time part.
      const bool literal = values[0].find(kAnyRun) == std::string::npos;
      if (literalOnly ? !literal : values[0].starts_with(kAnyChar)) continue;
      auto [it, added] = names.emplace(t[i].text, values[0]);
      if (!added && it->second != values[0]) it->second = kRunTime;
    }
  }

  void CollectTexts(const Tokens& t) {
    static const std::set<std::string> kCalls = {"AppendLog", "ErrorBox", "ShowMessageBox",
                                                 "ShowXmlError"};
    static const std::set<std::string> kCarriers = {"failedStep", "reason_"};
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
      if (t[i].kind != Token::kWord) continue;
      if (kCalls.contains(t[i].text) && Is(t, i + 1, "(")) {
        std::size_t end = i + 2;
        for (int depth = 1; end < t.size(); ++end) {
          depth += Depth(t[end]);
          if (depth == 0) break;
        }
        const std::vector<Range> args = SplitTop(t, {i + 2, end}, ",");
        for (const RawText& text : Expression(t, args[0])) AddText(text);
        if (t[i].text == "ShowMessageBox" && args.size() > 1) {
          for (const RawText& title : Expression(t, args[1])) {
            if (title.find(kAnyRun) == std::string::npos) titles.insert(CataloguePattern(title));
          }
        }
      } else if (kCarriers.contains(t[i].text) && Is(t, i + 1, "=")) {
        std::size_t end = i + 2;
        for (int depth = 0; end < t.size() && (depth > 0 || !Is(t, end, ";")); ++end) {
          depth += Depth(t[end]);
        }
        for (const RawText& text : Expression(t, {i + 2, end})) AddText(text);
      }
    }
  }

  void AddText(const RawText& raw) {
    // A text with no literal part (a parameter passed on) is not a text of its own.
    const bool literal = std::any_of(raw.begin(), raw.end(), [](char c) {
      return c != kAnyChar && c != kAnyRun && c != '\r' && c != '\n';
    });
    if (literal) texts.insert(CataloguePattern(raw));
  }

  // The texts an expression can have: its literals joined, anything else a run-time part.
  // `c ? a : b` has the texts of both.
  std::vector<RawText> Expression(const Tokens& t, Range r) {
    const std::vector<Range> question = SplitTop(t, r, "?");
    if (question.size() == 2) {
      const std::vector<Range> branches = SplitTop(t, question[1], ":");
      if (branches.size() == 2) {
        std::vector<RawText> out = Expression(t, branches[0]);
        for (RawText& text : Expression(t, branches[1])) out.push_back(text);
        return out;
      }
    }
    RawText text;
    for (const Range& part : SplitTop(t, r, "+")) text += Operand(t, part);
    // Two run-time parts in a row are one.
    for (std::size_t at; (at = text.find("\x03\x02\x03")) != std::string::npos;) {
      text.erase(at, 2);
    }
    return {text};
  }

  RawText Operand(const Tokens& t, Range r) {
    // "a" "b", and std::string("a"): literal text.
    if (Is(t, r.second - 1, ")") && r.second - r.first >= 5 && t[r.first].text == "std" &&
        t[r.first + 2].text == "string" && Is(t, r.first + 3, "(")) {
      r = {r.first + 4, r.second - 1};
    }
    bool allStrings = r.first < r.second;
    RawText text;
    for (std::size_t i = r.first; i < r.second; ++i) {
      allStrings &= t[i].kind == Token::kString;
      text += t[i].text;
    }
    if (allStrings) return text;
    // A name (Class::kName too) with a known value.
    if (r.second > r.first && t[r.second - 1].kind == Token::kWord) {
      bool qualifiedName = true;
      for (std::size_t i = r.first; i + 1 < r.second; ++i) {
        qualifiedName &= t[i].kind == Token::kWord || Is(t, i, "::");
      }
      const auto it = locals_.find(t[r.second - 1].text);
      if (qualifiedName && it != locals_.end()) return it->second;
    }
    return RawText(kRunTime);
  }

  std::map<std::string, RawText> constants_;
  std::map<std::string, RawText> locals_;
};

// The setup assistant's sources: its own folder, and the Linux check of who may run it (the
// reason it logs before its box about administrator rights).
std::vector<fs::path> SetupSourceFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kSourceDir / "setup")) {
    const fs::path& path = entry.path();
    if (path.extension() == ".cpp" || path.extension() == ".h") files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  files.push_back(kSourceDir / "platform" / "posix" / "posix_user_rights.cpp");
  return files;
}

// --- The tests --------------------------------------------------------------------------------

class GuideCatalogueTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    chapter_ = new std::vector<Section>(ReadChapter(ReadFile(kChapter)));
    setup_ = new SetupSources();
    setup_->Read(SetupSourceFiles());
  }
  static void TearDownTestSuite() {
    delete chapter_;
    delete setup_;
  }

  static const Section* Anchored(const std::string& anchor) {
    for (const Section& section : *chapter_) {
      if (section.Has(anchor)) return &section;
    }
    return nullptr;
  }

  static bool Quotes(const std::vector<std::string>& quotes, const std::string& pattern) {
    return std::any_of(quotes.begin(), quotes.end(), [&](const std::string& quote) {
      return Matches(pattern, QuoteMarked(quote));
    });
  }

  static bool AnyMatches(const std::set<std::string>& patterns, const std::string& quote) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
      return Matches(pattern, QuoteMarked(quote));
    });
  }

  // The catalogue's texts and titles that a section's anchors name (msg-N, box-N).
  static void CodesOf(const Section& section, std::set<std::string>& texts,
                      std::set<std::string>& titles) {
    for (const std::string& anchor : section.anchors) {
      const bool log = anchor.starts_with("msg-");
      if (!log && !anchor.starts_with("box-")) continue;
      const auto code = static_cast<std::uint16_t>(std::stoi(anchor.substr(4)));
      if (log) {
        texts.insert(CataloguePattern(MessageCatalogue::LogFormat(code)));
      } else {
        texts.insert(CataloguePattern(MessageCatalogue::Box(code).text));
        titles.insert(std::string(MessageCatalogue::Box(code).title));
      }
    }
  }

  static std::vector<Section>* chapter_;
  static SetupSources* setup_;
};

std::vector<Section>* GuideCatalogueTest::chapter_ = nullptr;
SetupSources* GuideCatalogueTest::setup_ = nullptr;

TEST_F(GuideCatalogueTest, EveryLogTextIsQuotedUnderItsCodesAnchor) {
  ASSERT_GT(MessageCatalogue::LogCount(), 0u);
  for (std::uint16_t code = 0; code < MessageCatalogue::LogCount(); ++code) {
    const std::string anchor = "msg-" + std::to_string(code);
    const std::string pattern = CataloguePattern(MessageCatalogue::LogFormat(code));
    const Section* section = Anchored(anchor);
    if (section == nullptr) {
      ADD_FAILURE() << "log " << code << " has no anchor #" << anchor << ": " << Visible(pattern);
    } else {
      EXPECT_TRUE(Quotes(section->texts, pattern))
          << section->heading << " does not quote log " << code << ": " << Visible(pattern);
    }
  }
}

TEST_F(GuideCatalogueTest, EveryBoxIsQuotedWithItsTitleUnderItsCodesAnchor) {
  ASSERT_GT(MessageCatalogue::BoxCount(), 0u);
  for (std::uint16_t code = 0; code < MessageCatalogue::BoxCount(); ++code) {
    const std::string anchor = "box-" + std::to_string(code);
    const auto box = MessageCatalogue::Box(code);
    const std::string pattern = CataloguePattern(box.text);
    const Section* section = Anchored(anchor);
    if (section == nullptr) {
      ADD_FAILURE() << "box " << code << " has no anchor #" << anchor << ": " << Visible(pattern);
      continue;
    }
    EXPECT_TRUE(Quotes(section->texts, pattern))
        << section->heading << " does not quote box " << code << ": " << Visible(pattern);
    EXPECT_TRUE(Quotes(section->titles, std::string(box.title)))
        << section->heading << " does not give box " << code << "'s title: " << box.title;
  }
}

TEST_F(GuideCatalogueTest, TheCataloguesTextsForAnUnknownCodeAreQuoted) {
  std::vector<std::string> texts, titles;
  for (const Section& section : *chapter_) {
    texts.insert(texts.end(), section.texts.begin(), section.texts.end());
    titles.insert(titles.end(), section.titles.begin(), section.titles.end());
  }
  const auto unknown = static_cast<std::uint16_t>(MessageCatalogue::LogCount());
  EXPECT_TRUE(Quotes(texts, CataloguePattern(MessageCatalogue::LogFormat(unknown))));
  const auto box = MessageCatalogue::Box(static_cast<std::uint16_t>(MessageCatalogue::BoxCount()));
  EXPECT_TRUE(Quotes(texts, CataloguePattern(box.text)));
  EXPECT_TRUE(Quotes(titles, std::string(box.title)));
}

TEST_F(GuideCatalogueTest, EverySetupAssistantTextAndTitleIsQuoted) {
  // The sources hold dozens of texts; a reader that found few has lost its way in them.
  ASSERT_GT(setup_->texts.size(), 40u);
  std::vector<std::string> texts, titles;
  std::string setupProse;
  for (const Section& section : *chapter_) {
    if (!section.AnchoredAs("setup-") && !section.AnchoredAs("group-setup")) continue;
    texts.insert(texts.end(), section.texts.begin(), section.texts.end());
    titles.insert(titles.end(), section.titles.begin(), section.titles.end());
    setupProse += section.body;
  }
  for (const std::string& pattern : setup_->texts) {
    EXPECT_TRUE(Quotes(texts, pattern))
        << "the setup assistant's text is not in the chapter's setup group: " << Visible(pattern);
  }
  // A title is given with its box, or (the common one) once for the whole group.
  for (const std::string& title : setup_->titles) {
    EXPECT_TRUE(Quotes(titles, title) || setupProse.find("`" + title + "`") != std::string::npos)
        << "the setup assistant's box title is not in the chapter: " << title;
  }
}

TEST_F(GuideCatalogueTest, EveryQuotedTextIsOneTheProgramsHave) {
  std::set<std::string> everyText = setup_->texts, everyTitle = setup_->titles;
  for (std::uint16_t code = 0; code <= MessageCatalogue::LogCount(); ++code) {
    everyText.insert(CataloguePattern(MessageCatalogue::LogFormat(code)));
  }
  for (std::uint16_t code = 0; code <= MessageCatalogue::BoxCount(); ++code) {
    everyText.insert(CataloguePattern(MessageCatalogue::Box(code).text));
    everyTitle.insert(std::string(MessageCatalogue::Box(code).title));
  }
  std::size_t checked = 0;
  for (const Section& section : *chapter_) {
    // The updater's own notes come from the code that shows them, not from a table: they are
    // left to the tests of that code.
    if (section.AnchoredAs("note-")) continue;
    std::set<std::string> texts, titles;
    CodesOf(section, texts, titles);
    if (section.AnchoredAs("setup-")) {
      texts = setup_->texts;
      titles = setup_->titles;
    } else if (texts.empty()) {
      texts = everyText;
      titles = everyTitle;
    }
    for (const std::string& quote : section.texts) {
      ++checked;
      EXPECT_TRUE(AnyMatches(texts, quote))
          << section.heading
          << " quotes a text its code or the setup assistant does not have: " << quote;
    }
    for (const std::string& title : section.titles) {
      EXPECT_TRUE(titles.contains(title))
          << section.heading << " gives a box title its code does not have: " << title;
    }
  }
  EXPECT_GT(checked, MessageCatalogue::LogCount());
}

// The terminal programs point a run that did not complete at a group of the chapter ("See:
// PAGE#group-..."): each group they may name is there, and each message that chooses a group
// is explained in that group.
TEST_F(GuideCatalogueTest, TheGroupsTheProgramsPointAtExplainTheirMessages) {
  for (const std::string_view group : report::GuideGroupsPointedAt()) {
    EXPECT_NE(Anchored(std::string(group)), nullptr) << "no anchor #" << group;
  }
  // Each section's group: the last group heading above it (or its own).
  std::map<std::string, std::string> groupOf;
  std::string group;
  for (const Section& section : *chapter_) {
    for (const std::string& anchor : section.anchors) {
      if (anchor.starts_with("group-")) group = anchor;
    }
    for (const std::string& anchor : section.anchors) groupOf[anchor] = group;
  }
  for (const report::GuideGroupEntry& entry : report::kTroubleMessages) {
    const std::string anchor =
        (entry.message.box ? "box-" : "msg-") + std::to_string(entry.message.code);
    const auto found = groupOf.find(anchor);
    if (found == groupOf.end()) {
      ADD_FAILURE() << "no anchor #" << anchor;
      continue;
    }
    EXPECT_EQ(found->second, entry.group) << "#" << anchor << " is explained elsewhere";
  }
}

// The reading of texts and quotes itself, on small cases whose answer is known.
TEST(GuideQuoteMatchingTest, CodeTextsMatchTheirQuotesAndNothingElse) {
  struct Case {
    std::string_view code;
    std::string_view quote;
    bool matches;
  };
  const Case cases[] = {
      {"Update Complete!\r\n", "Update Complete!", true},
      {"Update Complete!\r\n", "Update Complete", false},
      {"Update Complete!\r\n", "Update Complete! ", false},
      {"Retrying Connection to Application. \r\n", "Retrying Connection to Application. ", true},
      {"Reading File Done!\r\n Reading target......\r\n",
       "Reading File Done!\n Reading target......", true},
      {"click the YES button.\n\rOtherwise click NO.\r\n",
       "click the YES button.\nOtherwise click NO.", true},
      {"Update Complete!\r\n\nTurn off. \r\n", "Update Complete!\n\nTurn off. ", true},
      {"Update Complete!\r\n\nTurn off. \r\n", "Update Complete!\nTurn off. ", false},
      {"handles.\r\n.", "handles.\n.", true},
      {"Boot Loader Firmware Version %d.%d\r\n", "Boot Loader Firmware Version <major>.<minor>",
       true},
      {"Boot Loader Firmware Version %d.%d\r\n", "Boot Loader Firmware Version <version>", false},
      {"Found ID: 0x%04x\r\n", "Found ID: 0x<ID>", true},
      {"requires %ld bytes, has %ld bytes\r\n", "requires <n> bytes, has <m> bytes", true},
      {"Processor Found: %S Revision: %d\r\n", "Processor Found: <name> Revision: <n>", true},
      {"error is %08.8lx", "error is <code>", true},
      {"error is %08.8lx", "error is 8007000e", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Matches(CataloguePattern(c.code), QuoteMarked(c.quote)), c.matches)
        << Visible(CataloguePattern(c.code)) << " against " << c.quote;
  }
}

TEST(GuideQuoteMatchingTest, SetupTextsAreReadFromWhereTheyAreLoggedOrShown) {
  const test::TempFolder dir;
  const fs::path file = dir.Path("sample.cpp");
  std::ofstream(file) << R"cpp(
#include "setup/sample.h"
    constexpr const char* kTitle = "Sample Title";  // "not a text"
    void Dlg::AppendLog(const std::string& text) {
      m_strLog += text;
    }
    void Dlg::Run(const std::string& path, int error) {
      const std::string name = std::string("Quelar ") + model;
      AppendLog(name + " Found\r\n");
      AppendLog("Found a File: " + path + "\r\n");
      AppendLog(ok ? "Configured\r\n" : "Not configured\r\n");
      /* AppendLog("commented out\r\n"); */
      view_.ShowMessageBox("Done on " + port + " Port.", kTitle, kMbOk);
      failedStep = "Error reading, error is %08.8lx";
      WriteToDevice(kind, "vv\r", 3);
      std::string text = format;
      ErrorBox(text);
    }
  )cpp";
  SetupSources sources;
  sources.Read({file});
  std::set<std::string> texts;
  for (const std::string& text : sources.texts) texts.insert(Visible(text));
  EXPECT_EQ(texts, (std::set<std::string>{"Quelar <*> Found", "Found a File: <*>", "Configured",
                                          "Not configured", "Done on <*> Port.",
                                          "Error reading, error is <...>"}));
  EXPECT_EQ(sources.titles, std::set<std::string>{"Sample Title"});
}

}  // namespace
}  // namespace tervane
