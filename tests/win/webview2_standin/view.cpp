// The stand-in's controllers and web views: their settings, events, web
// resource requests, the documents they load and the page's scripted actions.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "standin.h"
#include "window_state.h"

#include <bcrypt.h>
#include <wincrypt.h>

namespace zorvik::standin {

// The answer for an object that no longer works: a deferral completed twice, a call on a closed
// view or controller, a call after the browser process has ended, or a controller asked for over a
// folder in use. As a Win32 error wrapped in an HRESULT it fails FAILED() checks.
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// One counter for the events of all views, so a token given for one event never matches an entry
// in another event's list. It is raised before use: the first token is 1, and 0 is not handed out.
std::int64_t g_tokens = 0;

// The reloads held before their document is asked for ("reloads": "hold"),
// by view: what lets each go on. And the "await-held-reload" actions
// waiting for one, by the view they wait on. UI thread only.
std::map<int, std::function<void()>> g_held_reloads;
// A multimap, since several actions may wait on the same view. run_navigation() posts all of a
// view's waiting continuations and erases them as soon as a reload of that view is held.
std::multimap<int, std::function<void()>> g_held_reload_waits;

// Hands the caller a copy of its own, so later changes to the member it came from do not reach the
// caller. A null `out` is refused before anything is copied.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = co_copy(text);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// `T` is deduced from both arguments, so they must agree. Members kept as bool therefore go out
// through value_out<BOOL>(...), which converts the value first; without the explicit type the call
// would not compile.
template <class T>
HRESULT value_out(T value, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// The handlers of one event.
template <class H>
class Handlers {
 public:
  // Both pointers are checked before a token is used up, so a refused call leaves the list and the
  // counter as they were. The list then holds a reference to the handler until remove() or
  // clear().
  HRESULT add(H* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_INVALIDARG;
    token->value = ++g_tokens;
    list_.emplace_back(token->value, Ref<H>(handler));
    return S_OK;
  }
  // A token that is not in the list is no error: nothing is erased and the answer is still S_OK.
  // Taking a handler off twice, or after clear(), is thus harmless to the caller.
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; });
    return S_OK;
  }
  // The handlers as they are when an event starts (a handler may remove
  // itself or add another).
  std::vector<Ref<H>> snapshot() const {
    std::vector<Ref<H>> out;
    for (const auto& entry : list_) out.push_back(entry.second);
    return out;
  }
  // The entries move to a local first, and the handlers are let go of when that local ends.
  // Letting go of a handler can run the program's destructors, and those may call back into this
  // list; they then find it already empty, not half destroyed. The clear() after the move makes
  // the emptiness certain.
  void clear() {
    auto gone = std::move(list_);
    list_.clear();
  }

 private:
  // In the order of registration, which is also the order in which snapshot() returns the handlers
  // and an event calls them.
  std::vector<std::pair<std::int64_t, Ref<H>>> list_;
};

// The Base64 text of the SHA-256 digest of `bytes` (as a policy's hash
// source writes it); empty when the system cannot compute it.
std::string sha256_base64(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32] = {};
  // The steps run left to right and stop at the first failure. When the hash object could not be
  // made, `hash` is still null, which the release below tests for.
  const bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
                  BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                 static_cast<ULONG>(bytes.size()), 0) == 0 &&
                  BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  // The hash object goes before the algorithm it was made from. Both are released before `ok` is
  // looked at, so the failing path frees them too.
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return {};
  // 32 bytes make 44 Base64 characters (11 groups of 3 bytes, the last one padded, 4 characters
  // each), so 64 leaves room for the closing null. On success `size` becomes the length without
  // that null, and the string is built from exactly that many characters.
  char text[64] = {};
  DWORD size = sizeof text;
  if (!CryptBinaryToStringA(digest, sizeof digest, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text, &size)) return {};
  return std::string(text, size);
}

// --- addresses -------------------------------------------------------------

std::string lower(std::string text) {
  // Changes ASCII letters only and asks no locale, so the bytes of UTF-8 text beyond ASCII pass
  // through as they are.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A filter's wildcards: '*' stands for any run of characters.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  // Walks both texts once and remembers only the last '*' (`star`) and where its run ends
  // (`mark`). For the pattern a*c and the text abcc: the star first takes nothing, b is not c so
  // it takes b, the c at 2 matches but text is left over, so it takes that c too, and the last c
  // completes the match.
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      // The star is noted without using up any text, so it can stand for an empty run as well.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && towlower(pattern[p]) == towlower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::wstring_view::npos) {
      // A mismatch after a star: the star takes one character more and the rest of the pattern is
      // tried again from there. Earlier stars need no second try, because whatever they could take
      // the last one can take as well.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // Once the text is used up, only stars may be left in the pattern. Anything else in it had
  // nothing to match, and the filter does not take the address.
  return p == pattern.size();
}

// "scheme://authority" of an absolute address; empty when it has none.
std::string origin_of(const std::string& uri) {
  const auto scheme = uri.find("://");
  if (scheme == std::string::npos) return {};
  // The search starts behind the "://", otherwise the scheme's own slashes would end the
  // authority. When nothing follows the authority, `end` is npos and the whole text is the origin.
  const auto end = uri.find_first_of("/?#", scheme + 3);
  return uri.substr(0, end);
}

// True for a letter followed by letters, digits, '+', '-' or '.' up to a colon. A slash before the
// colon ends the search, so the relative path a/b:c has no scheme, and neither has a text that
// starts with the colon.
bool has_scheme(const std::string& ref) {
  for (std::size_t i = 0; i < ref.size(); ++i) {
    const char c = ref[i];
    if (c == ':') return i > 0;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return false;
}

// `ref` as a page resolves it against the address of its document or
// style sheet; empty for what a page does not fetch (fragments, data:, ...).
std::string resolve(const std::string& base, std::string ref) {
  while (!ref.empty() && (ref.front() == ' ' || ref.front() == '\t' || ref.front() == '\n')) ref.erase(0, 1);
  while (!ref.empty() && (ref.back() == ' ' || ref.back() == '\t' || ref.back() == '\n')) ref.pop_back();
  // The fragment goes first, so that a bare "#top" becomes empty and is not fetched, and so that
  // two references to parts of one resource end up as the same address.
  if (const auto hash = ref.find('#'); hash != std::string::npos) ref.resize(hash);
  if (ref.empty()) return {};
  if (has_scheme(ref)) {
    // The scheme is compared in lower case, but an absolute reference is returned as written: its
    // "." and ".." segments are not worked out. Any scheme other than the two web ones gives the
    // empty text, which load_named() skips.
    const std::string scheme = lower(ref.substr(0, ref.find(':')));
    return scheme == "http" || scheme == "https" ? ref : std::string();
  }
  // Without an authority in the base there is nothing a relative reference could be put behind.
  const std::string origin = origin_of(base);
  if (origin.empty()) return {};
  std::string path;
  // A reference that starts with two slashes names its own host and takes only the scheme of the
  // base, up to and including the colon. This test has to come before the one for a single slash,
  // which would match as well.
  if (ref.starts_with("//")) return base.substr(0, base.find(':') + 1) + ref;
  if (ref.front() == '/') {
    path = ref;
  } else {
    // The directory of the base's path. The query is cut before the last slash is looked for,
    // because a query may contain slashes: the path /a/b.css?v=1/2 gives /a/b.css and then /a/.
    std::string dir = base.substr(origin.size());
    dir = dir.substr(0, dir.find_first_of("?#"));
    dir = dir.substr(0, dir.rfind('/') + 1);
    // The base was an authority with no path at all; its directory is the root.
    if (dir.empty()) dir = "/";
    path = dir + ref;
  }
  // "." and ".." segments of the path (its query kept as it is).
  std::string query;
  // The query is set aside while the segments are worked out, so that slashes or dots in it are
  // not taken for path segments.
  if (const auto q = path.find('?'); q != std::string::npos) {
    query = path.substr(q);
    path.resize(q);
  }
  std::vector<std::string> segments;
  // Starts behind the leading slash. For /a/x/../b.css the list grows to a, x, then ".." drops x,
  // and b.css follows, which gives /a/b.css.
  std::size_t at = 1;
  while (at <= path.size()) {
    const auto next = path.find('/', at);
    const std::string segment = path.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (segment == "..") {
      // A ".." at the root has nothing to drop and is ignored, so a path cannot climb out of its
      // origin.
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    if (next == std::string::npos) break;
    at = next + 1;
    if (at == path.size()) segments.emplace_back();
  }
  std::string out = origin;
  for (const auto& s : segments) out += "/" + s;
  // All segments cancelled out, as in /a/.. where ".." drops a: the address still needs the root's
  // slash.
  if (segments.empty()) out += "/";
  return out + query;
}

// --- what a document names ----------------------------------------------------

struct Named {
  // As written in the document. load_named() resolves it against the address of the document,
  // style sheet or module it was found in.
  std::string ref;
  // What the request is announced as. The program's filters are matched against it, and it decides
  // how the answer's body is read for further names.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  // Set for module scripts, whose static imports are fetched too. The body of a script without it
  // is not searched.
  bool module = false;
};

// The five characters HTML and CSS treat as white space. Unlike std::isspace it depends on no
// locale and accepts negative char values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Looks at what follows the last dot of the path, without query or fragment and in lower case:
// F.WOFF2?v=3 is a font. Whatever is not in the list, a missing extension included, counts as an
// image.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_by_extension(const std::string& ref) {
  std::string path = lower(ref.substr(0, ref.find_first_of("?#")));
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "woff" || ext == "woff2" || ext == "ttf" || ext == "otf") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
  if (ext == "css") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  if (ext == "js" || ext == "mjs") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
}

// The attributes of one tag, names in lower case.
std::vector<std::pair<std::string, std::string>> attributes(std::string_view tag) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < tag.size() && !is_space(tag[i])) ++i;  // the tag's name
  while (i < tag.size()) {
    while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/')) ++i;
    std::size_t start = i;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
    std::string name = lower(std::string(tag.substr(start, i - start)));
    // No name could be read: the tag is at its end, or a '=' stands where a name should be.
    // Leaving the loop matters in the second case, as nothing would move `i` on from there.
    if (name.empty()) break;
    while (i < tag.size() && is_space(tag[i])) ++i;
    std::string value;
    // An attribute without '=' (async, for one) keeps an empty value and is still listed, so
    // attr() can tell it from one that is missing.
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && is_space(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        // Between quotes spaces and slashes belong to the value. A value whose closing quote is
        // missing runs to the end of the tag.
        const char quote = tag[i++];
        start = i;
        while (i < tag.size() && tag[i] != quote) ++i;
        value = std::string(tag.substr(start, i - start));
        if (i < tag.size()) ++i;
      } else {
        // An unquoted value ends at white space only, so the slashes of src=/a/b.js stay in it.
        start = i;
        while (i < tag.size() && !is_space(tag[i])) ++i;
        value = std::string(tag.substr(start, i - start));
      }
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// Collects, in document order, what a page would fetch on its own. It goes from tag to tag and
// does not build a tree. A closing tag has an empty name here, because the name stops at its
// leading slash, and so matches none of the branches.
std::vector<Named> named_by_html(std::string_view html) {
  std::vector<Named> out;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    // Tags inside a comment name nothing. A comment that is never closed swallows the rest of the
    // document, so the search ends there.
    if (html.substr(at, 4) == "<!--") {
      const auto end = html.find("-->", at);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    const auto end = html.find('>', at);
    if (end == std::string_view::npos) break;
    const std::string_view tag = html.substr(at + 1, end - at - 1);
    // Moved on before the tag is looked at, so each `continue` below goes on behind this tag and
    // the loop always advances.
    at = end + 1;
    std::size_t n = 0;
    while (n < tag.size() && !is_space(tag[n]) && tag[n] != '/') ++n;
    const std::string name = lower(std::string(tag.substr(0, n)));
    const auto attrs = attributes(tag);
    // The first attribute of that name wins, as in HTML when one is repeated. The keys must be
    // given in lower case. Missing gives nullopt, while present but empty gives an empty text,
    // which resolve() later turns into nothing to fetch.
    auto attr = [&](const char* key) -> std::optional<std::string> {
      for (const auto& [k, v] : attrs)
        if (k == key) return v;
      return std::nullopt;
    };
    if (name == "script") {
      // Only the exact type "module" makes a module; a missing type compares unequal to it. An
      // inline script has no src and adds nothing.
      if (auto src = attr("src")) out.push_back({*src, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, attr("type") == "module"});
      // A script's text is not markup.
      const auto close = html.find("</script", at);
      if (close != std::string_view::npos) at = close;
    } else if (name == "link") {
      // `rel` may hold several words, so each test looks for a part of the text, and their order
      // counts: "modulepreload" also contains "preload" and must be tested first, or it would be
      // typed by its extension and its imports left out.
      const std::string rel = lower(attr("rel").value_or(""));
      auto href = attr("href");
      // A link without an address has nothing to fetch, whatever its `rel` says.
      if (!href) continue;
      if (rel.find("stylesheet") != std::string::npos)
        out.push_back({*href, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET});
      else if (rel.find("modulepreload") != std::string::npos)
        out.push_back({*href, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, true});
      else if (rel.find("icon") != std::string::npos || rel.find("preload") != std::string::npos)
        out.push_back({*href, context_by_extension(*href)});
    } else if (name == "img" || name == "source" || name == "audio" || name == "video") {
      if (auto src = attr("src"))
        out.push_back({*src, name == "img" ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA});
      if (auto poster = attr("poster")) out.push_back({*poster, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE});
    } else if (name == "style") {
      // A style element's text is stepped over as a script's is. What it names is not collected;
      // only style sheets fetched on their own go through named_by_css().
      const auto close = html.find("</style", at);
      if (close == std::string_view::npos) continue;
      at = close;
    }
  }
  return out;
}

// Reads a quoted text or a url(...) argument at `at`; advances it.
std::optional<std::string> css_argument(std::string_view css, std::size_t& at) {
  while (at < css.size() && is_space(css[at])) ++at;
  if (at >= css.size()) return std::nullopt;
  // A quoted argument ends at the same kind of quote. `at` is then behind the quote, so the
  // closing parenthesis of a url("...") is left for the caller's loop to walk over.
  if (css[at] == '"' || css[at] == '\'') {
    const char quote = css[at++];
    const auto end = css.find(quote, at);
    // Never closed: nothing is named. `at` has already passed the opening quote, so the caller
    // goes on from there and cannot meet the same quote again.
    if (end == std::string_view::npos) return std::nullopt;
    std::string out(css.substr(at, end - at));
    at = end + 1;
    return out;
  }
  // Unquoted, the argument runs to the closing parenthesis. The spaces before it were skipped
  // above and those behind it are cut below, so url( a.png ) gives a.png.
  const auto end = css.find(')', at);
  if (end == std::string_view::npos) return std::nullopt;
  std::string out(css.substr(at, end - at));
  at = end + 1;
  while (!out.empty() && is_space(out.back())) out.pop_back();
  return out;
}

// Finds what a style sheet fetches, character by character, in the order it stands there. Entries
// a page does not fetch, data: among them, are collected as well; resolve() drops them later.
std::vector<Named> named_by_css(std::string_view css) {
  std::vector<Named> out;
  std::size_t at = 0;
  while (at < css.size()) {
    // Skips comments, so that a rule commented out causes no request. One that is never closed
    // ends the search.
    if (css.substr(at, 2) == "/*") {
      const auto end = css.find("*/", at + 2);
      if (end == std::string_view::npos) break;
      at = end + 2;
      continue;
    }
    // Has to come before the general url( test: an import is a style sheet whatever its extension,
    // and its body is searched in turn. Both forms are taken, a quoted text and url(...).
    if (css.substr(at, 7) == "@import") {
      at += 7;
      while (at < css.size() && is_space(css[at])) ++at;
      if (css.substr(at, 4) == "url(") at += 4;
      if (auto ref = css_argument(css, at)) out.push_back({*ref, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET});
      // `at` is already past the "@import", also when no argument could be read, so going round
      // again cannot loop on the same place.
      continue;
    }
    if (lower(std::string(css.substr(at, 4))) == "url(") {
      at += 4;
      if (auto ref = css_argument(css, at)) out.push_back({*ref, context_by_extension(*ref)});
      continue;
    }
    ++at;
  }
  return out;
}

// The static imports of a module script (`import ... from "x"`, `import "x"`,
// `export ... from "x"`) that name a relative or absolute path.
std::vector<Named> named_by_module(std::string_view js) {
  std::vector<Named> out;
  // Finds `word` only as a whole word: neither reimport nor $from counts, nor a member such as
  // Array.from, because of the dot before it. A quote directly behind the word is allowed, as in
  // minified code: from"./x.js".
  auto word_at = [&](std::size_t at, std::string_view word) {
    if (js.substr(at, word.size()) != word) return false;
    const bool before = at == 0 || !(std::isalnum(static_cast<unsigned char>(js[at - 1])) || js[at - 1] == '_' ||
                                     js[at - 1] == '$' || js[at - 1] == '.');
    const std::size_t after_at = at + word.size();
    const bool after = after_at >= js.size() || !(std::isalnum(static_cast<unsigned char>(js[after_at])) ||
                                                  js[after_at] == '_' || js[after_at] == '$');
    return before && after;
  };
  // Wants the quote right behind the word, white space aside. So import("x") yields nothing
  // because of its parenthesis, and in import {a} from "./x.js" it is the "from" that finds the
  // path.
  auto quoted_at = [&](std::size_t at) -> std::optional<std::string> {
    while (at < js.size() && is_space(js[at])) ++at;
    if (at >= js.size() || (js[at] != '"' && js[at] != '\'')) return std::nullopt;
    const char quote = js[at];
    const auto end = js.find(quote, at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(js.substr(at + 1, end - at - 1));
  };
  // Bare names such as "x" would need an import map to become an address, so only paths are kept.
  // They are marked as modules, so their own imports are followed too.
  auto keep = [&](const std::string& spec) {
    if (spec.starts_with("./") || spec.starts_with("../") || spec.starts_with("/"))
      out.push_back({spec, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, true});
  };
  for (std::size_t at = 0; at < js.size(); ++at) {
    if (word_at(at, "import")) {
      if (auto spec = quoted_at(at + 6)) keep(*spec);  // import "x"
    } else if (word_at(at, "from")) {
      if (auto spec = quoted_at(at + 4)) keep(*spec);  // ... from "x"
    }
  }
  return out;
}

// The name used in the log lines. Contexts without a name of their own, the ALL of a filter among
// them, are logged as "other".
const char* context_name(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  switch (context) {
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT: return "document";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET: return "stylesheet";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE: return "image";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA: return "media";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT: return "font";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT: return "script";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST: return "xhr";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH: return "fetch";
    default: return "other";
  }
}

// Reads the "context" of a scripted fetch. A name that is not in the table gives FETCH, so this is
// not an exact inverse of context_name(): "other" comes back as FETCH.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_named(const std::string& name) {
  static const std::pair<const char*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> table[] = {
      {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT}, {"stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},       {"media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},         {"script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"xhr", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST}, {"fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
  };
  for (const auto& [n, c] : table)
    if (name == n) return c;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
}

// The names a scripted "permission" action may give as its "kind". run_action() leaves the kind at
// UNKNOWN_PERMISSION for any other name.
const std::pair<const char*, COREWEBVIEW2_PERMISSION_KIND> kPermissions[] = {
    {"microphone", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE},
    {"camera", COREWEBVIEW2_PERMISSION_KIND_CAMERA},
    {"geolocation", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION},
    {"notifications", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS},
    {"other-sensors", COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS},
    {"clipboard-read", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ},
    {"multiple-automatic-downloads", COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS},
    {"file-read-write", COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE},
    {"autoplay", COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY},
    {"local-fonts", COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS},
    {"window-management", COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT},
};

// --- small objects -------------------------------------------------------------

class Deferral final : public ICoreWebView2Deferral, public Counted {
 public:
  // `view_closed`: true once the view the deferred event belongs to is closed.
  explicit Deferral(std::shared_ptr<const bool> view_closed = nullptr)
      : Counted(Kind::Deferral), view_closed_(std::move(view_closed)) {}
  STANDIN_UNKNOWN(Deferral)
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (!on_ui_thread("Deferral.Complete")) return RPC_E_WRONG_THREAD;
    // A second Complete() is refused, so an event cannot be finished twice, not even by two
    // holders of the same deferral.
    if (completed_) return kInvalidState;
    completed_ = true;
    // The event of a view closed meanwhile ended with it: nothing reaches its
    // page, and what the event held is let go of now.
    if (view_closed_ && *view_closed_) then_ = nullptr;
    // Posted, not called: the program gets back out of Complete() before the event's end is worked
    // off. When Complete() comes while the event's handler still runs, `then_` is not set yet, and
    // when_complete() posts the continuation instead.
    if (then_) post(std::exchange(then_, nullptr));
    return S_OK;
  }
  // Runs `then` from the loop once the deferral is completed (at once when
  // it already is).
  void when_complete(std::function<void()> then) {
    if (completed_)
      post(std::move(then));
    else
      then_ = std::move(then);
  }

 private:
  // The interfaces this object answers for; null means it has no such interface. The cast to the
  // interface comes before the conversion to void*, because the object has more than one base and
  // the pointer must be that of the interface.
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2Deferral))
      return static_cast<ICoreWebView2Deferral*>(this);
    return nullptr;
  }
  bool completed_ = false;
  // For new windows and permissions this holds the event's arguments, which in turn hold this
  // deferral; Complete() breaks that ring by taking it out. Web resource requests put only weak
  // references in it.
  std::function<void()> then_;
  // A shared flag rather than a pointer to the view, as the program may keep the deferral longer
  // than the view lives. It is null for events made without one, and their continuation runs
  // whether or not the view was closed.
  std::shared_ptr<const bool> view_closed_;
};

// What the program sees of one request of the page. Apart from its address it is fixed: a GET
// without a body, and nothing in it can be changed.
class Request final : public ICoreWebView2WebResourceRequest, public Counted {
 public:
  explicit Request(std::wstring uri) : Counted(Kind::Request), uri_(std::move(uri)) {}
  STANDIN_UNKNOWN(Request)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (!on_ui_thread("WebResourceRequest.get_Uri")) return RPC_E_WRONG_THREAD;
    return copy_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    if (!on_ui_thread("WebResourceRequest.get_Method")) return RPC_E_WRONG_THREAD;
    return copy_out(L"GET", method);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  // Success with a null stream: a GET carries no body.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return value_out<IStream*>(nullptr, content); }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

 private:
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2WebResourceRequest))
      return static_cast<ICoreWebView2WebResourceRequest*>(this);
    return nullptr;
  }
  std::wstring uri_;
};

// A response the program made with CreateWebResourceResponse.
class Response final : public ICoreWebView2WebResourceResponse, public Counted {
 public:
  // The header text is kept unparsed. run_request() splits it only when the request is finished,
  // so the log can show both the raw text and the headers read from it.
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Counted(Kind::Response), content_(content), status_(status), reason_(std::move(reason)),
        headers_(std::move(headers)) {}
  STANDIN_UNKNOWN(Response)
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!on_ui_thread("WebResourceResponse.get_Content")) return RPC_E_WRONG_THREAD;
    if (content == nullptr) return E_POINTER;
    *content = content_.detach_copy();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    if (!on_ui_thread("WebResourceResponse.put_Content")) return RPC_E_WRONG_THREAD;
    content_ = Ref<IStream>(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override { return value_out(status_, status); }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    if (!on_ui_thread("WebResourceResponse.put_StatusCode")) return RPC_E_WRONG_THREAD;
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return copy_out(reason_, reason); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    if (!on_ui_thread("WebResourceResponse.put_ReasonPhrase")) return RPC_E_WRONG_THREAD;
    // A null reason is stored as empty; a std::wstring must not be assigned from a null pointer.
    reason_ = reason != nullptr ? reason : L"";
    return S_OK;
  }

  // The header text as the program gave it: "Name: value" lines separated
  // by CR LF.
  const std::wstring& header_text() const { return headers_; }
  // Borrowed: the response keeps its own reference. run_request() reads the stream from where it
  // stands to its end, so a response used for a second request has whatever is left of it.
  IStream* content() const { return content_.get(); }
  int status() const { return status_; }
  const std::wstring& reason() const { return reason_; }

 private:
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2WebResourceResponse))
      return static_cast<ICoreWebView2WebResourceResponse*>(this);
    return nullptr;
  }
  Ref<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

// Defined here because it needs the Response class. The new object's first reference goes straight
// to the caller, who has to release it. Null texts become empty ones.
HRESULT STDMETHODCALLTYPE Environment::CreateWebResourceResponse(IStream* content, int statusCode,
                                                                 LPCWSTR reasonPhrase, LPCWSTR headers,
                                                                 ICoreWebView2WebResourceResponse** response) {
  if (!on_ui_thread("CreateWebResourceResponse")) return RPC_E_WRONG_THREAD;
  if (response == nullptr) return E_POINTER;
  *response = new Response(content, statusCode, reasonPhrase ? reasonPhrase : L"", headers ? headers : L"");
  return S_OK;
}

// The arguments of one web resource request. run_request() makes them, shows them to the handlers
// and reads the response from them at the end, which is once the deferral is completed if the
// program took one. Until then the view keeps them alive in `in_flight_`.
class ResourceArgs final : public ICoreWebView2WebResourceRequestedEventArgs, public Counted {
 public:
  ResourceArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, std::shared_ptr<const bool> view_closed)
      : Counted(Kind::ResourceArgs), request_(Ref<Request>::adopt(new Request(std::move(uri)))), context_(context),
        view_closed_(std::move(view_closed)) {}
  STANDIN_UNKNOWN(ResourceArgs)
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (!on_ui_thread("WebResourceRequestedEventArgs.get_Request")) return RPC_E_WRONG_THREAD;
    if (request == nullptr) return E_POINTER;
    *request = request_.detach_copy();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (!on_ui_thread("WebResourceRequestedEventArgs.get_Response")) return RPC_E_WRONG_THREAD;
    if (response == nullptr) return E_POINTER;
    *response = response_.detach_copy();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (!on_ui_thread("WebResourceRequestedEventArgs.put_Response")) return RPC_E_WRONG_THREAD;
    // May be called again until the request is finished: the last response counts, and null takes
    // an earlier one back.
    response_ = Ref<ICoreWebView2WebResourceResponse>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (!on_ui_thread("WebResourceRequestedEventArgs.GetDeferral")) return RPC_E_WRONG_THREAD;
    if (deferral == nullptr) return E_POINTER;
    // One deferral for each event, made when first asked for. Later calls return the same object,
    // so a single Complete() finishes the request for everyone who took it.
    if (!deferral_) deferral_ = Ref<Deferral>::adopt(new Deferral(view_closed_));
    *deferral = deferral_.detach_copy();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return value_out(context_, context);
  }

  // Null when no handler took a deferral; the request is then finished as soon as the handlers
  // have returned.
  Deferral* deferral() const { return deferral_.get(); }
  ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

 private:
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2WebResourceRequestedEventArgs))
      return static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(this);
    return nullptr;
  }
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  Ref<Deferral> deferral_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  std::shared_ptr<const bool> view_closed_;
};

// One message from the page in its two forms. The JSON form is there for each message; the string
// form only when the message was a string. The text hi has the JSON form "hi", with the quotes,
// and the string form without them.
class MessageArgs final : public ICoreWebView2WebMessageReceivedEventArgs, public Counted {
 public:
  MessageArgs(std::wstring source, std::wstring as_json, std::optional<std::wstring> as_string)
      : Counted(Kind::MessageArgs), source_(std::move(source)), json_(std::move(as_json)), string_(std::move(as_string)) {}
  STANDIN_UNKNOWN(MessageArgs)
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return copy_out(source_, value); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return copy_out(json_, value); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    if (value == nullptr) return E_POINTER;
    // A message that is not a string, for example an object, has no string form: the caller gets
    // null and E_INVALIDARG, as from the runtime, and has to use the JSON form.
    if (!string_) {
      *value = nullptr;
      return E_INVALIDARG;
    }
    return copy_out(*string_, value);
  }

 private:
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs))
      return static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(this);
    return nullptr;
  }
  std::wstring source_, json_;
  std::optional<std::wstring> string_;
};

// Shown to each NavigationStarting handler in turn. They share the one cancel flag, so the last
// put_Cancel() counts, and run_navigation() reads it after all of them have returned.
class NavigationStartingArgs final : public ICoreWebView2NavigationStartingEventArgs, public Counted {
 public:
  NavigationStartingArgs(std::wstring uri, bool user, UINT64 id)
      : Counted(Kind::NavigationStartingArgs), uri_(std::move(uri)), user_(user), id_(id) {}
  STANDIN_UNKNOWN(NavigationStartingArgs)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return value_out<BOOL>(user_, value); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return value_out<BOOL>(FALSE, value); }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return value_out<BOOL>(cancel_, cancel); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return value_out(id_, id); }
  bool cancelled() const { return cancel_; }

 private:
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs))
      return static_cast<ICoreWebView2NavigationStartingEventArgs*>(this);
    return nullptr;
  }
  std::wstring uri_;
  bool user_;
  UINT64 id_;
  bool cancel_ = false;
};

// `id` is the one the navigation's starting arguments carried, so that the program can pair the
// two events even when another navigation started in between.
class NavigationCompletedArgs final : public ICoreWebView2NavigationCompletedEventArgs, public Counted {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
      : Counted(Kind::NavigationCompletedArgs), success_(success), status_(status), id_(id) {}
  STANDIN_UNKNOWN(NavigationCompletedArgs)
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return value_out<BOOL>(success_, value); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    return value_out(status_, value);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { return value_out(id_, id); }

 private:
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventArgs))
      return static_cast<ICoreWebView2NavigationCompletedEventArgs*>(this);
    return nullptr;
  }
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

// The arguments of a page's request for a new window. What the program does with them is read only
// in run_action()'s report, after the handlers or after the deferral, whichever is later.
class NewWindowArgs final : public ICoreWebView2NewWindowRequestedEventArgs, public Counted {
 public:
  explicit NewWindowArgs(std::wstring uri) : Counted(Kind::NewWindowArgs), uri_(std::move(uri)) {}
  STANDIN_UNKNOWN(NewWindowArgs)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override {
    new_window_ = Ref<ICoreWebView2>(view);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override {
    if (view == nullptr) return E_POINTER;
    *view = new_window_.detach_copy();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return value_out<BOOL>(handled_, handled); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return value_out<BOOL>(TRUE, value); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (deferral == nullptr) return E_POINTER;
    // Made without the view's closed flag, unlike the one for resource requests: the outcome is
    // reported even when the view was closed before the program completed it.
    if (!deferral_) deferral_ = Ref<Deferral>::adopt(new Deferral);
    *deferral = deferral_.detach_copy();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }

  Deferral* deferral() const { return deferral_.get(); }
  bool handled() const { return handled_; }
  // Tells whether the program supplied a view of its own. It must be asked before
  // drop_new_window(), which makes it false.
  bool has_new_window() const { return static_cast<bool>(new_window_); }
  // The window the program gave is the program's: let go of it.
  void drop_new_window() { new_window_.reset(); }

 private:
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs))
      return static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(this);
    return nullptr;
  }
  std::wstring uri_;
  Ref<ICoreWebView2> new_window_;
  bool handled_ = false;
  Ref<Deferral> deferral_;
};

class PermissionArgs final : public ICoreWebView2PermissionRequestedEventArgs, public Counted {
 public:
  PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
      : Counted(Kind::PermissionArgs), uri_(std::move(uri)), kind_(kind) {}
  STANDIN_UNKNOWN(PermissionArgs)
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    return value_out(kind_, kind);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return value_out<BOOL>(TRUE, value); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override { return value_out(state_, state); }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (deferral == nullptr) return E_POINTER;
    if (!deferral_) deferral_ = Ref<Deferral>::adopt(new Deferral);
    *deferral = deferral_.detach_copy();
    return S_OK;
  }
  Deferral* deferral() const { return deferral_.get(); }
  COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

 private:
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2PermissionRequestedEventArgs))
      return static_cast<ICoreWebView2PermissionRequestedEventArgs*>(this);
    return nullptr;
  }
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  // Stays DEFAULT unless a handler decides; the log then says "default", and so an undecided
  // request can be told from a denied one.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  Ref<Deferral> deferral_;
};

// Describes one process failure. The values come ready from raise_failure(), which settles kind,
// reason and exit code together.
class ProcessFailedArgs final : public ICoreWebView2ProcessFailedEventArgs2, public Counted {
 public:
  ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason, int exit_code)
      : Counted(Kind::ProcessFailedArgs), kind_(kind), reason_(reason), exit_code_(exit_code) {}
  STANDIN_UNKNOWN(ProcessFailedArgs)
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    return value_out(kind_, kind);
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    return value_out(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* exit_code) override { return value_out(exit_code_, exit_code); }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override {
    return copy_out(L"", description);
  }
  HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection**) override {
    return E_NOTIMPL;
  }

 private:
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2ProcessFailedEventArgs))
      return static_cast<ICoreWebView2ProcessFailedEventArgs*>(this);
    // An older runtime's arguments have the first interface only.
    if (IsEqualIID(iid, IID_ICoreWebView2ProcessFailedEventArgs2) && script().value("processFailedArgs", 2) >= 2)
      return static_cast<ICoreWebView2ProcessFailedEventArgs2*>(this);
    return nullptr;
  }
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
  int exit_code_;
};

// The reason named `name` in a script ("crashed", ...); `fallback` for a
// name it does not know.
COREWEBVIEW2_PROCESS_FAILED_REASON reason_named(const std::string& name, COREWEBVIEW2_PROCESS_FAILED_REASON fallback) {
  static const std::pair<const char*, COREWEBVIEW2_PROCESS_FAILED_REASON> names[] = {
      {"unexpected", COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED},
      {"unresponsive", COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE},
      {"terminated", COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED},
      {"crashed", COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED},
      {"launch-failed", COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED},
      {"out-of-memory", COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY},
      {"normal-exit", COREWEBVIEW2_PROCESS_FAILED_REASON_NORMAL_EXIT},
      {"abnormal-exit", COREWEBVIEW2_PROCESS_FAILED_REASON_ABNORMAL_EXIT},
      {"integrity-failure", COREWEBVIEW2_PROCESS_FAILED_REASON_INTEGRITY_FAILURE},
  };
  // The names are compared exactly, case included; a missing "reason" arrives here as an empty
  // name and gets the fallback too.
  for (const auto& [text, value] : names)
    if (name == text) return value;
  return fallback;
}

// --- settings ------------------------------------------------------------------

class Settings final : public ICoreWebView2Settings6, public Counted {
 public:
  // The settings of one view, made along with it. The ordinal is kept only for the log lines.
  explicit Settings(int view) : Counted(Kind::Settings), view_(view) {}
  STANDIN_UNKNOWN(Settings)

#define STANDIN_SETTING(Name, field)                                                  \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { return value_out<BOOL>(field, value); } \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                         \
    if (!on_ui_thread("Settings.put_" #Name)) return RPC_E_WRONG_THREAD;              \
    field = value != FALSE;                                                           \
    log_event("setting", {{"view", view_}, {"name", #Name}, {"value", field}});        \
    return S_OK;                                                                      \
  }
  STANDIN_SETTING(IsScriptEnabled, script_)
  STANDIN_SETTING(IsWebMessageEnabled, web_message_)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled, dialogs_)
  STANDIN_SETTING(IsStatusBarEnabled, status_bar_)
  STANDIN_SETTING(AreDevToolsEnabled, dev_tools_)
  STANDIN_SETTING(AreDefaultContextMenusEnabled, context_menus_)
  STANDIN_SETTING(AreHostObjectsAllowed, host_objects_)
  STANDIN_SETTING(IsZoomControlEnabled, zoom_control_)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled, error_page_)
  // ICoreWebView2Settings3 to 6.
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, accelerator_keys_)
  STANDIN_SETTING(IsPasswordAutosaveEnabled, password_autosave_)
  STANDIN_SETTING(IsGeneralAutofillEnabled, autofill_)
  STANDIN_SETTING(IsPinchZoomEnabled, pinch_zoom_)
  STANDIN_SETTING(IsSwipeNavigationEnabled, swipe_navigation_)
#undef STANDIN_SETTING
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override { return copy_out(user_agent_, value); }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    if (!on_ui_thread("Settings.put_UserAgent")) return RPC_E_WRONG_THREAD;
    user_agent_ = value != nullptr ? value : L"";
    // Logged like the switches, but with the text as its value. Nothing else here reads the user
    // agent again.
    log_event("setting", {{"view", view_}, {"name", "UserAgent"}, {"value", utf8(user_agent_)}});
    return S_OK;
  }

  bool web_message() const { return web_message_; }

 private:
  void* find(REFIID iid) {
    // A runtime as old as the script's "settingsVersion" has the settings
    // interfaces up to ICoreWebView2Settings<that number> only.
    static const IID* const versions[] = {&IID_ICoreWebView2Settings,  &IID_ICoreWebView2Settings2,
                                          &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                                          &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6};
    // With a "settingsVersion" of 4, asking for versions 1 to 4 succeeds, while 5 and 6 are
    // refused with a "no-interface" line. Without the entry all six are there.
    const int newest = script().value("settingsVersion", 6);
    if (IsEqualIID(iid, IID_IUnknown)) return static_cast<ICoreWebView2Settings*>(this);
    for (int v = 1; v <= 6; ++v) {
      if (!IsEqualIID(iid, *versions[v - 1])) continue;
      // Each version of the interface extends the one before, so one pointer serves them all.
      if (v <= newest) return static_cast<ICoreWebView2Settings6*>(this);
      log_event("no-interface", {{"view", view_}, {"interface", "ICoreWebView2Settings" + (v > 1 ? std::to_string(v) : "")}});
      return nullptr;
    }
    return nullptr;
  }
  int view_;
  // The runtime's defaults.
  bool script_ = true, web_message_ = true, dialogs_ = true, status_bar_ = true, dev_tools_ = true,
       context_menus_ = true, host_objects_ = true, zoom_control_ = true, error_page_ = true,
       accelerator_keys_ = true, password_autosave_ = false, autofill_ = true, pinch_zoom_ = true,
       swipe_navigation_ = true;
  std::wstring user_agent_ = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                             L"Chrome/141.0.0.0 Safari/537.36 Edg/141.0.0.0";
};

// What a request came back with.
struct Fetched {
  bool intercepted = false;
  int status = 0;
  // The header's value with its parameters, such as text/html; charset=utf-8. That is why
  // document_answered() compares only its beginning.
  std::string content_type;
  std::string body;
};

// --- the web view --------------------------------------------------------------

class WebView final : public ICoreWebView2, public Counted {
 public:
  // `view` is the ordinal by which the script and the log lines name this view.
  WebView(Environment* environment, int view, HWND parent)
      : Counted(Kind::WebView), environment_(environment), view_(view), parent_(parent),
        settings_(Ref<Settings>::adopt(new Settings(view))) {
    // The environment is given a plain pointer, which the destructor takes back. The view itself
    // holds a counted reference to the environment, so the environment is still there when that
    // happens.
    environment_->add_view(this);
  }
  ~WebView() override { environment_->remove_view(this); }
  STANDIN_UNKNOWN(WebView)

  int ordinal() const { return view_; }

  // What the member sees of the view's parent window now (window_state).
  json parent_window() const { return window_state(parent_); }
  Environment& environment() const { return *environment_.get(); }

  // The controller's IsVisible, which is what the page's document sees of
  // its visibility (document.visibilityState): as with the runtime, a hidden
  // or minimized parent window changes nothing by itself, the host tells the
  // view. A change reaches the document that is there as its
  // visibilitychange event.
  void set_page_visible(bool visible) {
    // Setting the value it already has is no change, so the page sees no event.
    if (visible == page_visible_) return;
    page_visible_ = visible;
    // The value is stored first. Without a document nobody is told now, but the next document
    // starts with it as its visibilityState.
    if (closed_ || !document_alive_) return;
    log_event("visibility-change", {{"view", view_},
                                    {"environment", environment_->ordinal()},
                                    {"document", documents_},
                                    {"state", visibility_state()}});
  }
  const char* visibility_state() const { return page_visible_ ? "visible" : "hidden"; }
  // True once a navigation has completed that was not cancelled; a failed one counts as well.
  bool navigated_once() const { return navigated_once_; }
  bool closed() const { return closed_; }

  // Ends the view: its handlers are let go, its page does nothing more.
  void close_view() {
    // Set before anything is let go of: a release below may run the program's code, and any call
    // it makes on this view must already be refused.
    closed_ = true;
    *closed_flag_ = true;
    // The finishing step of a request holds its arguments only weakly. Once they are gone from
    // here, and the program holds none either, a step that still waits finds nothing and does
    // nothing.
    in_flight_.clear();
    // A handler may hold objects of the program that in turn hold this view. Letting go of the
    // handlers here breaks such rings, which would otherwise keep both sides alive.
    navigation_starting_.clear();
    navigation_completed_.clear();
    permission_requested_.clear();
    process_failed_.clear();
    web_message_received_.clear();
    new_window_requested_.clear();
    web_resource_requested_.clear();
    // Waiting actions are dropped, not ended: their continuations do not run, and with the queue
    // emptied no further action starts.
    awaiting_.reset();
    load_wait_.reset();
    chain_.clear();
  }

  // --- ICoreWebView2: what the program uses ---

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (!on_ui_thread("get_Settings")) return RPC_E_WRONG_THREAD;
    // Uses open() and not usable(): this call still works after the browser process has ended and
    // fails only once the controller is closed.
    if (HRESULT hr = open("get_Settings"); FAILED(hr)) return hr;
    if (settings == nullptr) return E_POINTER;
    *settings = settings_.detach_copy();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (!on_ui_thread("get_Source")) return RPC_E_WRONG_THREAD;
    if (HRESULT hr = open("get_Source"); FAILED(hr)) return hr;
    // Before the first navigation has started there is no address, and the page is the blank one.
    return copy_out(source_.empty() ? std::wstring(L"about:blank") : source_, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!on_ui_thread("Navigate")) return RPC_E_WRONG_THREAD;
    if (HRESULT hr = usable("Navigate"); FAILED(hr)) return hr;
    if (uri == nullptr || *uri == L'\0') return E_INVALIDARG;
    // Remembers the call itself, even if the navigation is cancelled later.
    // AddScriptToExecuteOnDocumentCreated() logs whether it came before this.
    navigate_called_ = true;
    // Only posts the navigation, so NavigationStarting is raised after Navigate() has returned.
    // The null id and the null continuation say that no page action stands behind it.
    start_navigation(uri, "host", json(nullptr), nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add_handler(navigation_starting_, h, t, "add_NavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    // Works on a closed view too: its lists are empty by then and the answer is still S_OK, so a
    // program may close first and take its handlers off afterwards.
    return navigation_starting_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return add_handler(navigation_completed_, h, t, "add_NavigationCompleted");
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return navigation_completed_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return add_handler(permission_requested_, h, t, "add_PermissionRequested");
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) override {
    return permission_requested_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return add_handler(process_failed_, h, t, "add_ProcessFailed");
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override { return process_failed_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add_handler(web_message_received_, h, t, "add_WebMessageReceived");
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return web_message_received_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return add_handler(new_window_requested_, h, t, "add_NewWindowRequested");
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return new_window_requested_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return add_handler(web_resource_requested_, h, t, "add_WebResourceRequested");
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return web_resource_requested_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (!on_ui_thread("AddWebResourceRequestedFilter")) return RPC_E_WRONG_THREAD;
    if (HRESULT hr = open("AddWebResourceRequestedFilter"); FAILED(hr)) return hr;
    if (uri == nullptr) return E_INVALIDARG;
    // The same filter may be added twice and is then kept twice. A request that several filters
    // match still raises the event only once.
    filters_.emplace_back(uri, context);
    log_event("resource-filter", {{"view", view_}, {"uri", utf8(uri)}, {"context", context_name(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                             const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (uri == nullptr) return E_INVALIDARG;
    const auto before = filters_.size();
    // Compares the characters of the pattern, case included, and the context. All equal entries go
    // at once, unlike a single one for each call of the adding method.
    std::erase_if(filters_, [&](const auto& f) { return f.first == uri && f.second == context; });
    // Nothing erased means there was no such filter, which is an error of the caller.
    return filters_.size() < before ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!on_ui_thread("AddScriptToExecuteOnDocumentCreated")) return RPC_E_WRONG_THREAD;
    if (HRESULT hr = usable("AddScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
    if (javaScript == nullptr) return E_INVALIDARG;
    // Stored but not run: the "document" line reports how many there are when a document is
    // created.
    scripts_.emplace_back(javaScript);
    // The id is the script's place in the list, starting from 1. As scripts are not taken out
    // again, the ids of a view stay distinct.
    const std::wstring id = std::to_wstring(scripts_.size());
    log_event("script-added", {{"view", view_}, {"beforeFirstNavigation", !navigate_called_}, {"script", utf8(javaScript)}});
    if (handler != nullptr) {
      // The posted call holds a reference of its own, since the program may let go of its handler
      // as soon as this method returns. Posting also keeps the handler from being called inside
      // the method.
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
      post([done, id] { done->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!on_ui_thread("ExecuteScript")) return RPC_E_WRONG_THREAD;
    if (HRESULT hr = usable("ExecuteScript"); FAILED(hr)) return hr;
    // The script is logged and not run. The handler gets "null", the JSON text the runtime gives
    // for a script without a result.
    log_event("execute-script", {{"view", view_}, {"script", utf8(javaScript)}});
    if (handler != nullptr) {
      Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
      post([done] { done->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (!on_ui_thread("Reload")) return RPC_E_WRONG_THREAD;
    if (HRESULT hr = usable("Reload"); FAILED(hr)) return hr;
    // Asked once for each call that gets this far, because asking counts the call. Calls refused
    // above do not use up a scripted fault.
    const ReloadFault fault = scripted_reload_fault();
    // A scripted failure is the answer of the call itself: no navigation starts and no event is
    // raised.
    if (FAILED(fault.hr)) {
      log_event("reload", {{"view", view_}, {"result", "fail"}, {"hr", fault.hr}});
      return fault.hr;
    }
    log_event("reload", {{"view", view_},
                         {"result", fault.hangs ? "hang" : fault.holds ? "hold" : "ok"},
                         {"hr", 0},
                         {"window", parent_window()}});
    // A view that has not navigated yet has nothing to reload; the call still succeeds. Otherwise
    // a reload is a navigation like any other: it raises NavigationStarting and the program may
    // cancel it.
    if (!source_.empty()) start_navigation(source_, "reload", json(nullptr), nullptr, fault.hangs, fault.holds);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) override {
    if (!on_ui_thread("PostWebMessageAsJson")) return RPC_E_WRONG_THREAD;
    if (HRESULT hr = usable("PostWebMessageAsJson"); FAILED(hr)) return hr;
    // Parsed without exceptions: text that is not JSON gives a discarded value, and the call is
    // refused before anything is logged.
    const json parsed = json::parse(utf8(webMessageAsJson), nullptr, false);
    if (parsed.is_discarded()) return E_INVALIDARG;
    log_event("host-message", {{"view", view_},
                               {"environment", environment_->ordinal()},
                               {"document", document_alive_ ? json(documents_) : json(nullptr)},
                               {"as", "json"},
                               {"json", parsed},
                               {"source", utf8(source_)},
                               {"window", parent_window()}});
    // The program's answer to a message the page awaits: after a message with the id 7,
    // {"kind":"answer","id":7} ends the waiting action. The ids are compared as JSON values, so
    // the text "7" is not the number 7.
    if (awaiting_ && parsed.is_object() && parsed.value("kind", "") == "answer" && parsed.contains("id") &&
        parsed["id"] == awaiting_->id) {
      // Posted, because the program may answer from inside its message handler, while run_action()
      // is still calling handlers for that very message. The next action must not start within it.
      post(std::move(awaiting_->then));
      awaiting_.reset();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) override {
    if (!on_ui_thread("PostWebMessageAsString")) return RPC_E_WRONG_THREAD;
    if (HRESULT hr = usable("PostWebMessageAsString"); FAILED(hr)) return hr;
    // Only logged: an awaited message is ended by an answer sent as JSON, not by one sent as a
    // string.
    log_event("host-message", {{"view", view_}, {"as", "string"}, {"text", utf8(webMessageAsString)}, {"source", utf8(source_)}});
    return S_OK;
  }

  // --- ICoreWebView2: what the program does not use ---

  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*, ICoreWebView2CapturePreviewCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return E_NOTIMPL; }

  // --- what the page does ---

  // A navigation of the top frame: NavigationStarting, then (unless
  // cancelled) the document and what it names, then NavigationCompleted.
  // `decided` runs once the program has let it start or cancelled it.
  // `hangs`: once started, it never completes.
  void start_navigation(std::wstring uri, std::string by, json action, std::function<void(bool cancelled)> decided,
                        bool hangs = false, bool holds = false) {
    // The queued work holds the view weakly, so it neither keeps a released view alive nor touches
    // one that is gone.
    Weak<WebView> weak(this);
    post([weak, uri = std::move(uri), by = std::move(by), action = std::move(action), decided = std::move(decided),
          hangs, holds]() mutable {
      WebView* self = weak.get();
      if (self == nullptr) return;
      // A counted reference for as long as the work runs: a handler called in it may release the
      // last one of the program's, and the view must not be destroyed underneath its own method.
      Ref<WebView> hold(self);
      self->run_navigation(uri, by, action, std::move(decided), hangs, holds);
    });
  }

  // The page's request for `uri`: WebResourceRequested when a filter takes
  // it, then `done` with what came back.
  void request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, json tag,
               std::function<void(const Fetched&)> done) {
    Weak<WebView> weak(this);
    // Posted even though the page may ask for many things in a row. load_named() relies on this:
    // no answer can arrive while it is still counting its requests. When the view is gone by the
    // time the work runs, `done` is not called.
    post([weak, uri, context, tag = std::move(tag), done = std::move(done)]() mutable {
      WebView* self = weak.get();
      if (self == nullptr) return;
      Ref<WebView> hold(self);
      self->run_request(uri, context, std::move(tag), std::move(done));
    });
  }

  // Starts the page actions for `trigger`; the number of actions.
  int start_chain(const std::string& trigger) {
    const json& actions = script().value("actions", json::array());
    if (!actions.is_array()) return 0;
    std::vector<json> mine;
    for (const json& a : actions) {
      // An action without a "view" belongs to no view. One without an "environment" belongs to
      // environment 0, and one without an "after" waits for "all-navigated".
      if (!a.is_object() || a.value("view", -1) != view_) continue;
      if (a.value("environment", 0) != environment_->ordinal()) continue;
      if (a.value("after", std::string("all-navigated")) != trigger) continue;
      mine.push_back(a);
    }
    if (mine.empty()) return 0;
    // Only these actions are counted, for the environment is told when the last of them has ended.
    // They are counted before any can run, so the count cannot reach zero too early.
    const bool counted = trigger == "all-navigated";
    if (counted) counted_left_ += static_cast<int>(mine.size());
    for (auto& a : mine) chain_.push_back({std::move(a), counted});
    // A running chain picks up the new actions by itself, as they stand at the end of its queue.
    // Starting it again would run two actions of one page at the same time.
    if (!chain_running_) next_action();
    return static_cast<int>(mine.size());
  }

  void raise_failure(const json& failure) {
    Weak<WebView> weak(this);
    post([weak, failure] {
      WebView* self = weak.get();
      if (self == nullptr || self->closed_) return;
      Ref<WebView> hold(self);
      const std::string kind = failure.value("kind", "");
      // The values for a renderer that ended, used for "render-exited" and for a kind not handled
      // below. Only here do the script's "reason" and "exitCode" count; the two other kinds set
      // both themselves.
      COREWEBVIEW2_PROCESS_FAILED_KIND value = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
      COREWEBVIEW2_PROCESS_FAILED_REASON reason =
          reason_named(failure.value("reason", ""), COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
      int exit_code = failure.value("exitCode", -1073741819);  // STATUS_ACCESS_VIOLATION
      if (kind == "browser-exited") {
        value = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
        reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
        exit_code = 1;
      }
      if (kind == "render-unresponsive") {
        value = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
        reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE;
        // The process still runs and only does not respond, so there is no real exit code;
        // STILL_ACTIVE is what Windows gives for a running process.
        exit_code = STILL_ACTIVE;
      }
      // The page's renderer ended while a navigation was under way: that
      // navigation goes no further.
      const bool ends_navigation = kind == "render-exited" && self->navigating_;
      log_event("process-failed", {{"view", self->view_},
                                   {"environment", self->environment_->ordinal()},
                                   {"kind", kind},
                                   {"reason", static_cast<int>(reason)},
                                   {"exitCode", exit_code},
                                   {"during", ends_navigation ? json(self->current_navigation_) : json(nullptr)}});
      // The renderer's document went with it.
      if (kind == "render-exited") self->document_alive_ = false;
      // Done before the handlers run. Navigation ids start at 1, so 0 matches none of them, and
      // answers still on their way for the ended navigation fail the id checks in
      // document_answered() and finish_if_loaded().
      const UINT64 ended = ends_navigation ? std::exchange(self->current_navigation_, 0) : 0;
      if (ends_navigation) self->navigating_ = false;
      auto args = Ref<ProcessFailedArgs>::adopt(new ProcessFailedArgs(value, reason, exit_code));
      for (auto& h : self->process_failed_.snapshot()) h->Invoke(self, args.get());
      // Logged after the handlers, so `window` shows the parent window as the program left it in
      // reaction to the failure.
      log_event("process-failed-handled", {{"view", self->view_},
                                           {"environment", self->environment_->ordinal()},
                                           {"kind", kind},
                                           {"window", self->parent_window()}});
      if (!ends_navigation) return;
      // Copied now, because a navigation that the handlers started may have replaced `source_` by
      // the time the completion is raised.
      std::wstring uri = self->source_;
      // The ended navigation still completes, as a failure, but in a later turn of the loop, after
      // ProcessFailed. The view is looked up again, since a handler may have closed or released it
      // meanwhile.
      post([weak, ended, uri] {
        WebView* view = weak.get();
        if (view == nullptr || view->closed_) return;
        Ref<WebView> keep(view);
        view->complete_navigation(ended, uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR, false);
      });
    });
  }

 private:
  // The one action that waits for the program's answer to its message. One place is enough,
  // because the page's actions run one after another.
  struct Awaiting {
    json id;
    std::function<void()> then;
  };
  // An "await-loads" action that waits until the view has had `loads` successful navigations since
  // it was made, not since the action began.
  struct LoadWait {
    int loads;  // the view's successful loads in all
    std::function<void()> then;
  };
  struct Step {
    json action;
    bool counted;  // part of the environment's all-navigated actions
  };

  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2)) return static_cast<ICoreWebView2*>(this);
    return nullptr;
  }

  // What the script makes of this call of Reload ("reloads").
  struct ReloadFault {
    HRESULT hr = S_OK;   // a failure to answer
    bool hangs = false;  // its navigation never completes
    bool holds = false;  // its navigation waits for a "release-held-reload"
  };
  ReloadFault scripted_reload_fault() const {
    // Counted by ordinal for the life of the process, so the count goes on when a new view is made
    // with an ordinal used before.
    static std::map<int, int> calls;
    const int call = calls[view_]++;
    const json& faults = script().value("reloads", json::object());
    const json fault = faults.is_object() ? faults.value(std::to_string(view_), json()) : json();
    if (!fault.is_object()) return {};
    // The faults follow one another. With fail, hang and hold each 1, call 0 fails, call 1 starts
    // a navigation that never completes, call 2 is held, and call 3 and those after it work
    // normally.
    const int failing = fault.value("fail", 0);
    // Read as a wide integer, because a script may write the code as an unsigned number:
    // 2147500037 does not fit a signed 32-bit value and becomes E_FAIL (0x80004005) in the cast.
    if (call < failing) return {static_cast<HRESULT>(fault.value("hr", static_cast<long long>(E_FAIL))), false};
    const int hanging = failing + fault.value("hang", 0);
    return {S_OK, call < hanging, call >= hanging && call < hanging + fault.value("hold", 0)};
  }

  // S_OK while the view works; after its browser process has ended, the
  // runtime's answer for a view that no longer does.
  HRESULT usable(const char* method) {
    // Closed is tested before dead, so a call on a closed view is logged as "closed-call" even
    // when its browser process has ended too.
    if (HRESULT hr = open(method); FAILED(hr)) return hr;
    if (!environment_->dead()) return S_OK;
    log_event("dead-call", {{"view", view_}, {"method", method}});
    return kInvalidState;
  }
  // S_OK until the view's controller was closed; after, the runtime's
  // answer for a closed view.
  HRESULT open(const char* method) {
    if (!closed_) return S_OK;
    log_event("closed-call", {{"view", view_}, {"method", method}});
    return kInvalidState;
  }
  // An event handler added on the UI thread to a view that is not closed.
  template <class H>
  HRESULT add_handler(Handlers<H>& list, H* handler, EventRegistrationToken* token, const char* method) {
    // The thread comes first: the view's state belongs to the UI thread and must not be read from
    // another one.
    if (!on_ui_thread(method)) return RPC_E_WRONG_THREAD;
    if (HRESULT hr = open(method); FAILED(hr)) return hr;
    return list.add(handler, token);
  }

  void run_navigation(const std::wstring& uri, const std::string& by, const json& action,
                      std::function<void(bool)> decided, bool hangs, bool holds = false) {
    // The view ended between the request and this turn of the loop. `decided` is still told, as a
    // cancellation, because a page action may be waiting for it.
    if (closed_ || environment_->dead()) {
      if (decided) decided(true);
      return;
    }
    // Also used up by a navigation that is then cancelled, so each NavigationStarting has an id of
    // its own.
    const UINT64 id = ++navigation_ids_;
    auto args = Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(uri, by == "page", id));
    for (auto& h : navigation_starting_.snapshot()) h->Invoke(this, args.get());
    const bool cancelled = args->cancelled();
    log_event("navigation", {{"view", view_}, {"uri", utf8(uri)}, {"by", by}, {"cancelled", cancelled}, {"id", action}});
    // Runs before the document is asked for: a "navigate" action ends with the program's decision
    // and does not wait for the page to load.
    if (decided) decided(cancelled);
    // A cancelled navigation leaves `source_`, the current navigation and the document untouched,
    // so a load already under way goes on. It still completes, with the status for a cancelled
    // operation.
    if (cancelled) {
      complete_navigation(id, uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, true);
      return;
    }
    // From here on the navigation before this one is out of date. Its late answers carry the old
    // id and are dropped, so they cannot complete this one.
    current_navigation_ = id;
    navigating_ = true;
    source_ = uri;
    // Told once in the life of the view, by the first navigation that was not cancelled.
    if (!loading_told_) {
      loading_told_ = true;
      environment_->view_loading(view_);
    }
    if (by == "reload") environment_->view_reloading(view_);
    // Until another navigation takes its place, nothing more.
    if (hangs) return;
    Weak<WebView> weak(this);
    // Checks everything again when it runs, as for a held reload that may be much later: the view
    // may be closed by then, or another navigation may have taken its place.
    auto ask = [weak, id, uri] {
      WebView* self = weak.get();
      if (self == nullptr || self->closed_ || id != self->current_navigation_) return;
      Ref<WebView> hold(self);
      self->run_request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, json::object({{"by", "page"}}),
                        [weak, id, uri](const Fetched& document) {
                          WebView* view = weak.get();
                          if (view == nullptr) return;
                          view->document_answered(id, uri, document);
                        });
    };
    if (!holds) {
      ask();
      return;
    }
    // Held: its document is asked for once an action lets it go.
    log_event("reload-held", {{"view", view_}, {"window", parent_window()}});
    // One held reload for each view: a newer one replaces the older, whose id is no longer the
    // current one anyway. It is stored before the waiting actions are let go, so that a
    // "release-held-reload" after them finds it.
    g_held_reloads[view_] = ask;
    auto [first, last] = g_held_reload_waits.equal_range(view_);
    for (auto it = first; it != last; ++it) post(std::move(it->second));
    // The continuations were moved out in the loop above; the empty entries must go, or the next
    // held reload would post them again.
    g_held_reload_waits.erase(first, last);
  }

  void document_answered(UINT64 id, const std::wstring& uri, const Fetched& document) {
    // The answer came for a navigation that was replaced or ended meanwhile, or for a closed view.
    if (closed_ || id != current_navigation_) return;
    if (!document.intercepted) {
      // Nothing answered it here: it would have gone to the network, which
      // the stand-in does not reach.
      complete_navigation(id, uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, false);
      return;
    }
    // Counts the documents that really arrived. The number marks log lines, so that a message can
    // be matched to the document that was there.
    ++documents_;
    document_alive_ = true;
    log_event("document", {{"view", view_},
                           {"environment", environment_->ordinal()},
                           {"uri", utf8(uri)},
                           {"scripts", scripts_.size()},
                           {"document", documents_},
                           {"visibilityState", visibility_state()}});
    auto load = std::make_shared<Load>();
    load->id = id;
    load->uri = uri;
    // An answer outside 200 to 299 is still a document, an error page for instance: it counts, and
    // what it names is loaded. Only the result of the navigation is a failure.
    load->success = document.status >= 200 && document.status <= 299;
    if (document.content_type.starts_with("text/html")) load_named(load, utf8(uri), named_by_html(document.body));
    // Completes the navigation at once when the document named nothing to fetch. Otherwise the
    // call does nothing here, and the last answer to arrive completes it.
    finish_if_loaded(load);
  }

  // The state of one document's loading, shared by the callbacks of all its requests. When another
  // navigation takes over, it simply goes away with the last of those callbacks.
  struct Load {
    UINT64 id = 0;
    std::wstring uri;
    // Settled by the document's own status; a style sheet or image that fails to load does not
    // change it.
    bool success = false;
    int outstanding = 0;
    int resources = 0;
    // Resolved addresses already asked for. Besides fetching a repeated address once, this ends
    // circles: two modules that import each other are each requested a single time.
    std::set<std::string> seen;
  };

  void load_named(const std::shared_ptr<Load>& load, const std::string& base, const std::vector<Named>& named) {
    for (const Named& n : named) {
      // `base` is the address of whatever named the resource. For a font in a style sheet that is
      // the style sheet's address, not the document's.
      const std::string address = resolve(base, n.ref);
      if (address.empty() || !load->seen.insert(address).second) continue;
      // Raised before the request goes out, and the request is posted, so the count covers the
      // whole list before the first answer can lower it.
      ++load->outstanding;
      ++load->resources;
      Weak<WebView> weak(this);
      const bool module = n.module;
      request(wide(address), n.context, json::object({{"by", "page"}, {"document", utf8(load->uri)}}),
              [weak, load, address, module, context = n.context](const Fetched& got) {
                WebView* self = weak.get();
                if (self == nullptr) return;
                // Only a successful answer is searched for further names; an error body is not
                // read as a style sheet or module.
                if (got.intercepted && got.status >= 200 && got.status <= 299) {
                  if (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET)
                    self->load_named(load, address, named_by_css(got.body));
                  else if (module && context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT)
                    self->load_named(load, address, named_by_module(got.body));
                }
                // Lowered only after the nested names were counted. A page with a.css that imports
                // b.css goes from 1 to 2 and back to 1 when a.css is in, and to 0 with b.css. In
                // the other order it would reach 0 after a.css and complete too early.
                --load->outstanding;
                self->finish_if_loaded(load);
              });
    }
  }

  void finish_if_loaded(const std::shared_ptr<Load>& load) {
    if (load->outstanding > 0 || closed_ || load->id != current_navigation_) return;
    log_event("page-loaded", {{"view", view_}, {"uri", utf8(load->uri)}, {"resources", load->resources}});
    // The status is UNKNOWN for a success and for an error page alike; `success` is what tells
    // them apart.
    complete_navigation(load->id, load->uri, load->success, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, false);
  }

  void complete_navigation(UINT64 id, const std::wstring& uri, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                           bool cancelled) {
    // A navigation that is no longer current must not clear the flag. That happens when a renderer
    // ended, a ProcessFailed handler reloaded, and the old navigation's completion arrives after
    // the new one has started.
    if (!cancelled && id == current_navigation_) navigating_ = false;
    auto args = Ref<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(success, status, id));
    // A view whose browser process has ended raises nothing more.
    if (!environment_->dead())
      for (auto& h : navigation_completed_.snapshot()) h->Invoke(this, args.get());
    // A failed navigation counts as the view's first, a cancelled one does not.
    const bool first = !cancelled && !navigated_once_;
    log_event("navigated", {{"view", view_},
                            {"environment", environment_->ordinal()},
                            {"uri", utf8(uri)},
                            {"success", success},
                            {"cancelled", cancelled},
                            {"first", first},
                            {"window", parent_window()}});
    // The state is tested again, as the handlers just called may have closed the view.
    if (success && !cancelled && !closed_ && !environment_->dead()) {
      ++loads_;
      // Taken out before it is posted, so it runs once. A wait for 2 loads stays through the first
      // success, which makes the count 1, and goes with the second.
      if (load_wait_ && loads_ >= load_wait_->loads) post(std::exchange(load_wait_, std::nullopt)->then);
      environment_->view_loaded(view_);
    }
    if (!first || closed_ || environment_->dead()) return;
    // Set before the actions start. This view's "navigated" actions are in its queue before the
    // environment hears of the navigation, so whatever the environment starts in response runs
    // behind them.
    navigated_once_ = true;
    start_chain("navigated");
    environment_->view_navigated();
  }

  void run_request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, json tag,
                   std::function<void(const Fetched&)> done) {
    json line = {{"view", view_}, {"uri", utf8(uri)}, {"context", context_name(context)}};
    // The tag's entries go into the log line and say who asked: the page with its document, or an
    // action with its id.
    for (auto& [k, v] : tag.items()) line[k] = v;
    bool filtered = false;
    for (const auto& [pattern, filter_context] : filters_)
      if ((filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context) &&
          wildcard_match(pattern, uri))
        filtered = true;
    // Without a matching filter the program is not asked, as with the runtime. `done` still runs,
    // with an empty result, so that a load does not wait for ever.
    if (closed_ || environment_->dead() || !filtered) {
      line["intercepted"] = false;
      log_event("fetch", line);
      if (done) done(Fetched{});
      return;
    }
    auto args = Ref<ResourceArgs>::adopt(new ResourceArgs(uri, context, closed_flag_));
    for (auto& h : web_resource_requested_.snapshot()) h->Invoke(this, args.get());
    // The view holds its requests in flight: they end with it, also when
    // their answer waits in a loop that no longer runs.
    in_flight_.push_back(args);
    // Reads the response and passes it on. It holds the arguments only weakly: they own the
    // deferral and the deferral may own this step, so a counted reference would close a ring.
    auto finish = [weak_args = Weak<ResourceArgs>(args.get()), weak_view = Weak<WebView>(this), line = std::move(line),
                   done = std::move(done)]() mutable {
      ResourceArgs* held = weak_args.get();
      if (held == nullptr) return;  // its view was closed
      // Taken before the entry is erased below, as that entry may be the last other reference to
      // the arguments.
      const Ref<ResourceArgs> args(held);
      if (WebView* view = weak_view.get())
        std::erase_if(view->in_flight_, [held](const Ref<ResourceArgs>& r) { return r.get() == held; });
      Fetched got;
      auto* response = dynamic_cast<Response*>(args->response());
      if (args->response() != nullptr && response == nullptr) {
        line["intercepted"] = true;
        line["status"] = nullptr;  // a response the stand-in did not make
        log_event("fetch", line);
        // The content of a foreign response is not read. The page gets an empty result, which
        // callers see as not intercepted although the log line says it was.
        if (done) done(got);
        return;
      }
      // The handlers left the request alone. It would go on to the network, so the page sees it as
      // not intercepted.
      if (response == nullptr) {
        line["intercepted"] = false;
        log_event("fetch", line);
        if (done) done(got);
        return;
      }
      got.intercepted = true;
      got.status = response->status();
      // A header that comes twice keeps its last value here; "rawHeaders" below still shows both.
      json headers = json::object();
      std::string text = utf8(response->header_text());
      std::size_t at = 0;
      while (at < text.size()) {
        // The last line needs no CR LF behind it: `end` is then the end of the text, and stepping
        // 2 beyond it ends the loop.
        auto end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string header = text.substr(at, end - at);
        at = end + 2;
        // Split at the first colon, so a value may contain more of them. A line without a colon is
        // skipped, and one space behind the colon is taken off.
        const auto colon = header.find(':');
        if (colon == std::string::npos) continue;
        std::string value = header.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        headers[header.substr(0, colon)] = value;
        // Header names do not depend on case, so content-type is found however the program wrote
        // it.
        if (lower(header.substr(0, colon)) == "content-type") got.content_type = value;
      }
      if (IStream* stream = response->content()) {
        // Read piece by piece until a read fails or brings nothing. A short read is fine: only the
        // `n` bytes that arrived are added.
        char buffer[65536];
        ULONG n = 0;
        while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &n)) && n > 0) got.body.append(buffer, n);
      }
      line["intercepted"] = true;
      line["status"] = got.status;
      line["reason"] = utf8(response->reason());
      line["headers"] = headers;
      line["rawHeaders"] = text;
      line["contentType"] = got.content_type;
      line["bodySize"] = got.body.size();
      line["sha256"] = sha256_base64(got.body);
      log_event("fetch", line);
      if (done) done(got);
    };
    // With a deferral the answer is read after Complete(), from the loop. Without one it is read
    // now, and a response set later would not be seen.
    if (Deferral* deferral = args->deferral())
      deferral->when_complete(std::move(finish));
    else
      finish();
  }

  // --- the page's actions, one after another ---

  void next_action() {
    if (closed_ || chain_.empty()) {
      chain_running_ = false;
      return;
    }
    // Set before the step is posted, so that actions added in between join the queue and do not
    // start a second run.
    chain_running_ = true;
    Step step = std::move(chain_.front());
    chain_.pop_front();
    Weak<WebView> weak(this);
    // Each action has to call this exactly once when it is over. It brings the count down and
    // starts the next action; an action that never calls it stops the chain there.
    auto ended = [weak, counted = step.counted] {
      WebView* self = weak.get();
      if (self == nullptr) return;
      Ref<WebView> hold(self);
      // Actions of the "navigated" trigger are left out of the count, so the environment hears
      // only about the end of the "all-navigated" ones.
      if (counted && --self->counted_left_ == 0) self->environment_->actions_ended();
      self->next_action();
    };
    // Each action gets a turn of the loop of its own, so the program's messages are handled
    // between two actions and a long chain does not nest calls.
    post([weak, action = std::move(step.action), ended]() mutable {
      WebView* self = weak.get();
      if (self == nullptr) return;
      Ref<WebView> hold(self);
      self->run_action(action, std::move(ended));
    });
  }

  void run_action(const json& action, std::function<void()> ended) {
    const std::string what = action.value("do", "");
    const json id = action.value("id", json(nullptr));
    const std::wstring uri = wide(action.value("uri", ""));
    // `ended` is not called: the page of a closed view does nothing more, and its chain stops.
    if (closed_) return;
    if (what == "fetch") {
      request(uri, context_named(action.value("context", "fetch")), json::object({{"by", "action"}, {"id", id}}),
              [ended](const Fetched&) { ended(); });
    } else if (what == "message") {
      // A script may give a "source" of its own, which lets a message claim to come from an
      // address other than the view's.
      const std::wstring source = action.contains("source") ? wide(action.value("source", "")) : source_;
      std::wstring as_json;
      std::optional<std::wstring> as_string;
      // "json" sends any value, and only a JSON string has the string form as well. "text" is
      // always a string message, even when the text itself looks like JSON.
      if (action.contains("json")) {
        as_json = wide(action["json"].dump());
        if (action["json"].is_string()) as_string = wide(action["json"].get<std::string>());
      } else {
        const std::string text = action.value("text", "");
        as_json = wide(json(text).dump());
        as_string = wide(text);
      }
      // Awaited: the program's answer to the message's id ends the action
      // (it may come while the handlers run).
      bool waits = false;
      if (action.value("await", false)) {
        // Waiting needs an id to recognise the answer by, so the text must be a JSON object with
        // one. For any other text the action ends as if "await" had not been given.
        json message = json::parse(action.value("text", ""), nullptr, false);
        if (message.is_object() && message.contains("id")) {
          awaiting_ = Awaiting{message["id"], ended};
          waits = true;
        }
      }
      auto args = Ref<MessageArgs>::adopt(new MessageArgs(source, as_json, as_string));
      if (settings_->web_message())
        for (auto& h : web_message_received_.snapshot()) h->Invoke(this, args.get());
      // Logged also when web messages are switched off and no handler was called: the line says
      // what the page did, not what the program received.
      log_event("page-message", {{"view", view_},
                                 {"id", id},
                                 {"document", document_alive_ ? json(documents_) : json(nullptr)},
                                 {"source", utf8(source)},
                                 {"window", parent_window()}});
      if (!waits) ended();
    } else if (what == "navigate") {
      start_navigation(uri, "page", id, [ended](bool) { ended(); });
    } else if (what == "new-window") {
      auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(uri));
      for (auto& h : new_window_requested_.snapshot()) h->Invoke(this, args.get());
      // Captures the ordinal and not the view, so it can still report after the view is gone. The
      // arguments are held, as the program's decision is read from them.
      auto report = [args, view = view_, id, uri, ended] {
        // What the runtime would do by itself: it opens a window of its own only when the program
        // neither handled the request nor supplied a view.
        const bool opened = !args->handled() && !args->has_new_window();
        log_event("new-window", {{"view", view},
                                 {"id", id},
                                 {"uri", utf8(uri)},
                                 {"handled", args->handled()},
                                 {"newWindow", args->has_new_window()},
                                 {"opened", opened}});
        // Let go of before the action ends, so the arguments do not keep the program's view alive
        // while the next actions run.
        args->drop_new_window();
        ended();
      };
      if (Deferral* d = args->deferral())
        d->when_complete(report);
      else
        report();
    } else if (what == "permission") {
      const std::string name = action.value("kind", "microphone");
      // Stays so for a "kind" that is not in the table; the event is raised with it all the same.
      COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
      for (const auto& [n, k] : kPermissions)
        if (name == n) kind = k;
      auto args = Ref<PermissionArgs>::adopt(new PermissionArgs(uri, kind));
      for (auto& h : permission_requested_.snapshot()) h->Invoke(this, args.get());
      auto report = [args, view = view_, id, uri, name, ended] {
        const auto state = args->state();
        log_event("permission", {{"view", view},
                                 {"id", id},
                                 {"uri", utf8(uri)},
                                 {"kind", name},
                                 {"state", state == COREWEBVIEW2_PERMISSION_STATE_ALLOW  ? "allow"
                                           : state == COREWEBVIEW2_PERMISSION_STATE_DENY ? "deny"
                                                                                         : "default"}});
        ended();
      };
      if (Deferral* d = args->deferral())
        d->when_complete(report);
      else
        report();
    } else if (what == "await-held-reload") {
      const int of = action.value("of", -1);
      // The reload may have been held before this action came up; then there is nothing to wait
      // for. Otherwise run_navigation() posts `ended` when it holds a reload of that view.
      if (g_held_reloads.contains(of))
        ended();
      else
        g_held_reload_waits.emplace(of, ended);
    } else if (what == "release-held-reload") {
      const int of = action.value("of", -1);
      auto held = g_held_reloads.find(of);
      log_event("reload-released", {{"view", of}, {"held", held != g_held_reloads.end()}});
      if (held != g_held_reloads.end()) {
        // Moved out and erased before it is posted, so a reload held later gets a fresh entry and
        // cannot be mistaken for this one.
        std::function<void()> go = std::move(held->second);
        g_held_reloads.erase(held);
        post(std::move(go));
      }
      // Does not wait for the reload to load, and ends as well when nothing was held; the log
      // line's "held" tells the two apart.
      ended();
    } else if (what == "await-loads") {
      const int loads = action.value("loads", 1);
      // Counts the view's loads from its beginning: with 2 already done, an action that asks for 2
      // ends at once.
      if (loads_ >= loads)
        ended();
      else
        load_wait_ = LoadWait{loads, ended};
    } else if (what == "process-failed") {
      // A "times" of 0 or less raises no failure, and the action ends as usual.
      for (int i = action.value("times", 1); i > 0; --i) environment_->fail(action, view_);
      ended();
    } else {
      // A misspelt action leaves a line in the log and ends, so the actions behind it still run.
      log_event("unknown-action", {{"view", view_}, {"id", id}, {"do", what}});
      ended();
    }
  }

  Ref<Environment> environment_;
  int view_;
  HWND parent_;
  Ref<Settings> settings_;
  // The address of the last navigation that was allowed to start, whether or not it then
  // succeeded. It is what Reload() loads again and what a page's messages name as their source.
  std::wstring source_;
  std::vector<std::wstring> scripts_;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  bool navigate_called_ = false;
  bool navigated_once_ = false;
  bool loading_told_ = false;  // the environment knows the first navigation started
  bool closed_ = false;
  std::shared_ptr<bool> closed_flag_ = std::make_shared<bool>(false);  // closed_, for its requests' deferrals
  std::vector<Ref<ResourceArgs>> in_flight_;  // requests not answered yet
  UINT64 navigation_ids_ = 0;
  UINT64 current_navigation_ = 0;  // 0 once a renderer's end has ended it
  bool navigating_ = false;        // current_navigation_ has not completed
  std::deque<Step> chain_;
  bool chain_running_ = false;
  // Counted actions that have not ended yet, the running one included.
  int counted_left_ = 0;
  std::optional<Awaiting> awaiting_;
  int loads_ = 0;                    // navigations completed with success
  std::optional<LoadWait> load_wait_;  // an "await-loads" action
  int documents_ = 0;                // documents created
  bool document_alive_ = false;      // the last one is there (its renderer has not ended)
  bool page_visible_ = true;         // the controller's IsVisible (the runtime's default)

  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
};

// This and the functions below serve callers that know WebView only by its declaration; the class
// itself is complete in this source alone.
int start_actions(WebView& view, const std::string& trigger) { return view.start_chain(trigger); }
void raise_process_failed(WebView& view, const json& failure) { view.raise_failure(failure); }
int view_ordinal(const WebView& view) { return view.ordinal(); }
bool view_navigated_once(const WebView& view) { return view.navigated_once(); }
bool view_closed(const WebView& view) { return view.closed(); }

// --- the controller ------------------------------------------------------------

class Controller final : public ICoreWebView2Controller2, public Counted {
 public:
  Controller(Environment* environment, HWND parent, int view)
      : Counted(Kind::Controller), parent_(parent), view_(view),
        web_view_(Ref<WebView>::adopt(new WebView(environment, view, parent))) {}
  ~Controller() override {
    // The program may let go of the controller without Close() and still hold the web view. The
    // view is ended here in that case, so its handlers are let go of either way.
    if (!closed_) web_view_->close_view();
  }
  STANDIN_UNKNOWN(Controller)

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override { return value_out<BOOL>(visible_, value); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    if (HRESULT hr = check("put_IsVisible"); FAILED(hr)) return hr;
    visible_ = value != FALSE;
    // Logged at each call, also when nothing changed; the view raises its own visibility line for
    // a real change only.
    log_event("visible", {{"view", view_}, {"environment", web_view_->environment().ordinal()}, {"value", visible_}});
    web_view_->set_page_visible(visible_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override { return value_out(bounds_, bounds); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (HRESULT hr = check("put_Bounds"); FAILED(hr)) return hr;
    // Only a change is logged. A RECT is four equally sized integers without gaps, so comparing
    // its bytes compares its values. The stored rectangle starts as all zeros, so a first call
    // with an empty one at the origin leaves no line.
    if (std::memcmp(&bounds, &bounds_, sizeof bounds) != 0)
      log_event("bounds", {{"view", view_},
                           {"x", bounds.left},
                           {"y", bounds.top},
                           {"width", bounds.right - bounds.left},
                           {"height", bounds.bottom - bounds.top}});
    bounds_ = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override { return value_out(zoom_, zoom); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    if (HRESULT hr = check("put_ZoomFactor"); FAILED(hr)) return hr;
    // Written this way round to refuse NaN too: every comparison with NaN is false, so a test for
    // zoom <= 0 would let it in.
    if (!(zoom > 0)) return E_INVALIDARG;
    zoom_ = zoom;
    log_event("zoom", {{"view", view_}, {"value", zoom}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (HRESULT hr = check("MoveFocus"); FAILED(hr)) return hr;
    log_event("focus", {{"view", view_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override { return value_out(parent_, parent); }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (!on_ui_thread("Close")) return RPC_E_WRONG_THREAD;
    // Closing twice is no error, and the second call neither logs nor touches the view.
    if (closed_) return S_OK;
    // Set before the view lets go of its handlers, as their release may run code that calls this
    // controller again.
    closed_ = true;
    web_view_->close_view();
    log_event("closed", {{"view", view_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (!on_ui_thread("get_CoreWebView2")) return RPC_E_WRONG_THREAD;
    if (view == nullptr) return E_POINTER;
    // A closed controller gives out no view, and the caller's pointer is cleared. A view handed
    // out before stays a valid object and answers for itself that it is closed.
    if (closed_) {
      *view = nullptr;
      return kInvalidState;
    }
    *view = static_cast<ICoreWebView2*>(web_view_.detach_copy());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    return value_out(background_, color);
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    if (HRESULT hr = check("put_DefaultBackgroundColor"); FAILED(hr)) return hr;
    // The runtime takes opaque colours and fully transparent ones only.
    if (color.A != 0 && color.A != 255) return E_INVALIDARG;
    background_ = color;
    log_event("background", {{"view", view_}, {"a", color.A}, {"r", color.R}, {"g", color.G}, {"b", color.B}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (HRESULT hr = check("NotifyParentWindowPositionChanged"); FAILED(hr)) return hr;
    RECT at{};
    // The position is in screen coordinates. If the window is already gone, the rectangle stays at
    // zero and that is what gets logged.
    GetWindowRect(parent_, &at);
    log_event("parent-moved", {{"view", view_}, {"x", at.left}, {"y", at.top}});
    return S_OK;
  }

 private:
  void* find(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2Controller) ||
        IsEqualIID(iid, IID_ICoreWebView2Controller2))
      return static_cast<ICoreWebView2Controller2*>(this);
    return nullptr;
  }
  // Guards most of the calls that change something: first the thread, then closed, then dead. The
  // order decides which line is logged when a controller is both closed and dead. Close() does
  // without it, since it has to work after the browser process has ended.
  HRESULT check(const char* method) {
    if (!on_ui_thread(method)) return RPC_E_WRONG_THREAD;
    if (closed_) {
      log_event("closed-call", {{"view", view_}, {"method", method}});
      return kInvalidState;
    }
    if (web_view_->environment().dead()) {
      log_event("dead-call", {{"view", view_}, {"method", method}});
      return kInvalidState;
    }
    return S_OK;
  }

  HWND parent_;
  int view_;
  Ref<WebView> web_view_;
  bool closed_ = false;
  bool visible_ = true;
  // Empty until the program's first put_Bounds().
  RECT bounds_{};
  double zoom_ = 1.0;
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

// The user data folder's lock file held by another process (which cannot
// be opened for writing while it is): that process's browser arguments.
std::optional<std::wstring> folder_held_by_other(const Environment& environment) {
  // Without a folder there is no lock file to look for.
  if (environment.user_data_folder().empty()) return std::nullopt;
  const std::wstring path = environment.user_data_folder() + L"\\standin-browser.lock";
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Tries to open the file for writing while allowing others everything. A sharing violation can
  // then only come from another holder that does not share writing. OPEN_EXISTING keeps the probe
  // from creating the file itself.
  HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return std::nullopt;
  }
  // Any other failure, a missing file above all, means that nobody holds the folder.
  if (GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  // Held, but the arguments cannot be read: an empty text, which is not the same as nullopt. The
  // caller still compares it with its own arguments.
  if (file == INVALID_HANDLE_VALUE) return std::wstring();
  std::string text(4096, '\0');
  DWORD got = 0;
  if (!ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) got = 0;
  CloseHandle(file);
  // Cut to what was read, up to 4096 bytes; after a failed read that is nothing.
  text.resize(got);
  return wide(text);
}

// Creations not answered yet. The runtime answers one whose parent window
// is destroyed first with E_ABORT, from inside DestroyWindow: a CBT hook of
// the UI thread sees each window before it goes.
struct Creation {
  // The window whose end aborts this creation; destroy_hook() compares it with each window that
  // goes.
  HWND parent;
  int view;
  Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
  Ref<Controller> controller;  // made, not handed out yet
  // Set by whichever comes first, the creation's own answer or the end of the window. The other
  // one then does nothing, so the program's handler is called once at most.
  bool answered = false;
};
// Never destroyed: what the unload finds here is not let go of then.
std::vector<std::shared_ptr<Creation>>& g_creations = *new std::vector<std::shared_ptr<Creation>>;
HHOOK g_destroy_hook = nullptr;

LRESULT CALLBACK destroy_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_DESTROYWND) {
    const HWND going = reinterpret_cast<HWND>(wparam);
    std::vector<std::shared_ptr<Creation>> aborted;
    // All creations of this window leave the list before any handler is called. A handler may ask
    // for another controller or destroy another window, which changes the list and can run this
    // hook again inside the call.
    std::erase_if(g_creations, [&](const std::shared_ptr<Creation>& c) {
      if (c->parent != going) return false;
      aborted.push_back(c);
      return true;
    });
    for (const auto& c : aborted) {
      c->answered = true;
      // Done before the program is told, so the controller and its view are already closed and
      // gone when the handler runs.
      c->controller.reset();  // never handed out
      log_event("controller-aborted", {{"view", c->view}});
      auto done = std::move(c->done);
      done->Invoke(E_ABORT, nullptr);
    }
  }
  // The hook only watches: the event is passed on, and its answer is returned so that the
  // destruction goes ahead.
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Holds `done` until take_answer() gives it its answer, or the parent window
// goes.
std::shared_ptr<Creation> hold_creation(HWND parent, int view,
                                        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done) {
  // Installed with the first creation and for the calling thread only, so creations have to be
  // started on the thread that owns the parent windows.
  if (g_destroy_hook == nullptr) g_destroy_hook = SetWindowsHookExW(WH_CBT, destroy_hook, nullptr, GetCurrentThreadId());
  auto creation = std::make_shared<Creation>(Creation{parent, view, std::move(done)});
  g_creations.push_back(creation);
  return creation;
}

// The creation's own answer, unless the window's end came first.
bool take_answer(const std::shared_ptr<Creation>& creation) {
  if (creation->answered) return false;
  creation->answered = true;
  // Off the list, so that the end of the window no longer finds this creation.
  std::erase(g_creations, creation);
  return true;
}

// Starts the creation of a controller; its outcome goes to the handler, from the loop, and the
// return value is S_OK in each case. The script can make it fail a number of times or leave it
// unanswered.
HRESULT create_controller(Environment& environment, HWND parent, int view,
                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  static std::map<int, int> attempts;
  // Attempts are counted for each view from 0, so a "fail" of 2 lets attempts 0 and 1 fail and
  // attempt 2 succeed.
  const int attempt = attempts[view]++;
  wchar_t title[512] = {};
  GetWindowTextW(parent, title, 512);
  wchar_t window_class[256] = {};
  GetClassNameW(parent, window_class, 256);
  json line = {{"view", view},
               {"environment", environment.ordinal()},
               {"attempt", attempt},
               {"title", utf8(title)},
               {"windowClass", utf8(window_class)}};

  const json& faults = script().value("controllers", json::object());
  const json fault = faults.is_object() ? faults.value(std::to_string(view), json()) : json();
  // Registered before the outcome is known. From here on the end of the window answers the
  // creation, and that is the only answer a "never" one can get.
  auto creation = hold_creation(parent, view, Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(handler));
  line["window"] = window_state(parent);
  if (fault == "never") {
    line["result"] = "never";
    line["hr"] = 0;
    log_event("controller", line);
    return S_OK;  // held until the window goes
  }
  HRESULT fail = S_OK;
  // The causes are tried in turn and the last one that applies counts, so a failure asked for by
  // the script brings its own code even when the browser process is dead or the folder is in use.
  if (environment.dead()) fail = kInvalidState;
  // Another browser process with other arguments holds the folder.
  const auto holder = folder_held_by_other(environment);
  // A folder held by another process is in the way only when the browser arguments differ; with
  // equal ones the creation goes ahead.
  line["folderInUse"] = holder && *holder != environment.browser_arguments();
  if (line["folderInUse"] == true) fail = kInvalidState;
  if (fault.is_object() && attempt < fault.value("fail", 0))
    fail = static_cast<HRESULT>(fault.value("hr", static_cast<long long>(E_FAIL)));
  if (FAILED(fail)) {
    line["result"] = "fail";
    line["hr"] = fail;
    log_event("controller", line);
    // The closure shares the creation, which therefore lives until this turn even after it has
    // left the list. take_answer() keeps it silent if the window went first.
    post([creation, fail] {
      if (take_answer(creation)) creation->done->Invoke(fail, nullptr);
    });
    return S_OK;
  }
  line["result"] = "ok";
  line["hr"] = 0;
  log_event("controller", line);
  // Made now but handed out in a later turn. If the window goes in between, destroy_hook() lets go
  // of it and the program never sees it.
  creation->controller = Ref<Controller>::adopt(new Controller(&environment, parent, view));
  post([creation] {
    if (!take_answer(creation)) return;
    // Moved out, so that after the call only the references the handler took remain. If it took
    // none, the controller ends with this local, and its view is closed with it.
    const Ref<Controller> controller = std::move(creation->controller);
    creation->done->Invoke(S_OK, static_cast<ICoreWebView2Controller*>(static_cast<ICoreWebView2Controller2*>(controller.get())));
  });
  return S_OK;
}

}  // namespace zorvik::standin
