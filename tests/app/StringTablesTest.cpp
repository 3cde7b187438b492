// The app's string tables against the code that reads them.
//
// The screens look most texts up by their English wording: Bundle::localizedString("...") or one
// of the small helpers each screen keeps that pass a parameter on to it (`signInText(key)`,
// `mqLocalized(key)` reading the direct-messaging table, `RHShareUtil::format(key, ...)`). A key
// missing from a language's table shows the English key, so a Chinese user reads English. These
// tests read the sources, find every lookup whose key is a literal (through the helpers, found by
// reading their bodies, so a new helper needs no listing here) and check the English and Chinese
// tables hold each key, that the tables parse without duplicate keys, and that every translation
// keeps the format specifiers of its key.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "support/SourceTree.h"
#include "support/StringTableCheck.h"
#include "support/TestHome.h"

namespace rh {
namespace {

namespace fs = std::filesystem;

using Table = std::map<std::string, std::string, std::less<>>;

// ---- Reading C++ text -------------------------------------------------------------------------

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A string or character literal opens at `i` (a quote after a digit is a digit separator).
bool literalStarts(std::string_view text, size_t i) {
    // A double quote counts wherever it stands. A single quote counts only when no identifier
    // character comes before it, so the separators in 1'000 and 0xFF'FF are passed over.
    return text[i] == '"' || (text[i] == '\'' && (i == 0 || !isIdentifierChar(text[i - 1])));
}

// Index just past the string or character literal opening at `i`.
size_t skipLiteral(std::string_view text, size_t i) {
    const char quote = text[i];
    // The scan starts after the opening quote and takes a backslash together with the character
    // behind it, so an escaped quote does not end the literal.
    size_t j = i + 1;
    while (j < text.size() && text[j] != quote) j += text[j] == '\\' ? 2 : 1;
    // The result is capped at the text's end, since an unclosed literal, or one ending in a
    // backslash, would lead past it: for "ab without its closing quote j stops at 3 and the result
    // is 3, not 4.
    return std::min(j + 1, text.size());
}

// The text with its comments blanked (line breaks kept, so offsets still give line numbers).
std::string withoutComments(std::string_view text) {
    // Comments are overwritten in a copy of equal length, never cut out, so an offset means the
    // same place in both texts.
    std::string out(text);
    size_t i = 0;
    while (i < out.size()) {
        const char c = out[i];
        if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            size_t end = out.find("*/", i + 2);
            end = end == std::string::npos ? out.size() : end + 2;
            for (; i < end; ++i)
                if (out[i] != '\n') out[i] = ' ';
        } else if (c == 'R' && i + 1 < out.size() && out[i + 1] == '"' && (i == 0 || !isIdentifierChar(out[i - 1]))) {
            // A raw string ends only at its own delimiter: for R"cpp( the text between quote and
            // bracket is cpp, so the end is )cpp". This branch has to come before the one for
            // plain literals, which would stop at the first quote inside the raw text.
            const size_t open = out.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + out.substr(i + 2, open - i - 2) + "\"";
            const size_t end = out.find(close, open);
            i = end == std::string::npos ? out.size() : end + close.size();
        } else if (literalStarts(out, i)) {
            i = skipLiteral(out, i);
        } else {
            ++i;
        }
    }
    return out;
}

// Index of the bracket closing the one at `i`, or npos.
size_t matching(std::string_view text, size_t i, char open, char close) {
    // Expects text[i] to be the opening bracket, which brings the depth to 1. In f(a(b)c) with i =
    // 1 the depth goes to 2 at index 3, back to 1 at 5 and to 0 at 7, and 7 is returned.
    int depth = 0;
    for (size_t j = i; j < text.size();) {
        const char c = text[j];
        // Brackets inside literals are text, not structure, so they must not change the depth.
        if (literalStarts(text, j)) {
            j = skipLiteral(text, j);
            continue;
        }
        if (c == open) ++depth;
        if (c == close && --depth == 0) return j;
        ++j;
    }
    return std::string_view::npos;
}

// The result is a view into the caller's text, not a copy. The casts matter because isspace is
// undefined for negative values, which the bytes of non-ASCII text can have as plain char.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The top-level comma-separated pieces of an argument or parameter list.
std::vector<std::string_view> splitArguments(std::string_view text) {
    // The pieces are views into the given text and are valid only as long as it is.
    std::vector<std::string_view> out;
    int depth = 0;
    size_t start = 0;
    for (size_t j = 0; j < text.size();) {
        const char c = text[j];
        if (literalStarts(text, j)) {
            j = skipLiteral(text, j);
            continue;
        }
        // Only a comma at depth 0 separates, so a, f(b, c), "d,e" gives three pieces: a, then f(b,
        // c), then "d,e".
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (c == ',' && depth == 0) {
            out.push_back(trim(text.substr(start, j - start)));
            start = j + 1;
        }
        ++j;
    }
    // The last piece has no comma behind it and is added here. An empty list therefore gives one
    // empty piece, never an empty vector.
    out.push_back(trim(text.substr(start)));
    return out;
}

// The value of one literal's body ("a\"b" -> a"b).
std::string decodeLiteral(std::string_view body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        // A backslash with nothing behind it has no character to escape and is kept as it is.
        if (body[i] != '\\' || i + 1 == body.size()) {
            out.push_back(body[i]);
            continue;
        }
        const char e = body[++i];
        switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        // An escaped quote or backslash stands for itself, so dropping the backslash is enough.
        default: out.push_back(e); break;
        }
    }
    return out;
}

// Adjacent literals ("a" "b") joined, or nullopt when `arg` is anything else.
std::optional<std::string> joinedLiterals(std::string_view arg) {
    arg = trim(arg);
    // An empty argument spells no key, which differs from the literal "" whose value is an empty
    // text.
    if (arg.empty()) return std::nullopt;
    std::string out;
    while (!arg.empty()) {
        // The prefix may stand before each of the joined literals, so it is looked for on every
        // turn.
        if (arg.substr(0, 2) == "u8") arg.remove_prefix(2);
        if (arg.empty() || arg.front() != '"') return std::nullopt;
        const size_t end = skipLiteral(arg, 0);
        // skipLiteral also returns an end for an unclosed literal, so the closing quote is checked
        // here. A lone quote gives end = 1, where the last character would be the opening quote
        // itself.
        if (end < 2 || arg[end - 1] != '"') return std::nullopt;
        out += decodeLiteral(arg.substr(1, end - 2));
        // What follows must be another literal: for "a" + b the next turn meets the plus sign and
        // the whole argument is refused.
        arg = trim(arg.substr(end));
    }
    return out;
}

// The keys an argument spells: literals, or `condition ? literals : literals`.
std::vector<std::string> literalKeys(std::string_view arg) {
    // The plain case is tried first, so a question mark inside an ordinary key is never taken for
    // the conditional operator.
    if (auto key = joinedLiterals(arg)) return {*key};
    const size_t question = arg.find('?');
    // A quote before the question mark means that the condition holds a literal, or that the mark
    // is inside one. Such arguments yield no keys: name == "x" ? "a" : "b" is passed over.
    if (question == std::string_view::npos || arg.substr(0, question).find('"') != std::string_view::npos) return {};
    // The colon after the first branch's literals.
    size_t j = question + 1;
    while (j < arg.size() && arg[j] != ':') j = arg[j] == '"' ? skipLiteral(arg, j) : j + 1;
    if (j >= arg.size()) return {};
    // For done ? "done" : "not done" the text between the two marks gives the first key and the
    // rest the second. A colon inside the first literal does no harm, as the loop above steps over
    // literals.
    auto first = joinedLiterals(arg.substr(question + 1, j - question - 1));
    auto second = joinedLiterals(arg.substr(j + 1));
    // Both branches must be literals; one alone is not reported.
    if (!first || !second) return {};
    return {*first, *second};
}

// ---- Finding the lookups ----------------------------------------------------------------------

struct Call {
    std::string name;     // the called name's last part
    size_t at = 0;        // offset of the name
    bool member = false;  // called on an object (`x.name(` / `x->name(`)
    std::string_view arguments;
};

// A function with at least one string parameter, the only kind that can hand a key on. The body's
// offsets are those of its opening and closing braces, and each parameter is stored with its
// position among all parameters, so it can be compared with a call's arguments.
struct Definition {
    std::string name;
    std::vector<std::pair<size_t, std::string>> stringParameters;  // (index, name)
    size_t bodyBegin = 0, bodyEnd = 0;
};

struct SourceFile {
    std::string path;  // relative to the root, e.g. "src/accounts/SignInSupport.cpp"
    std::string folder;
    std::string text;  // comments blanked
    std::vector<Call> calls;
    std::vector<Definition> definitions;

    int lineAt(size_t offset) const { return 1 + int(std::count(text.begin(), text.begin() + long(offset), '\n')); }
};

// Words that may stand before a bracket without being a call. Without this list, if (ready) {
// would have the shape of a function definition.
const std::set<std::string, std::less<>> kNotFunctions = {"if", "for", "while", "switch", "catch", "return",
                                                          "sizeof", "decltype", "static_assert", "alignof"};

// Looks for whole words, so a type that merely contains "string" in a longer name does not count.
// That is also why string_view is asked for separately: the underscore after "string" makes it
// another word.
bool isStringType(std::string_view type) {
    auto has = [&](std::string_view word) {
        // A hit inside a longer word does not end the search, since the word may stand alone
        // further on.
        for (size_t at = type.find(word); at != std::string_view::npos; at = type.find(word, at + 1)) {
            const bool before = at == 0 || !isIdentifierChar(type[at - 1]);
            const bool after = at + word.size() == type.size() || !isIdentifierChar(type[at + word.size()]);
            if (before && after) return true;
        }
        return false;
    };
    // char counts only with a star, as a single character cannot carry a key.
    return has("string_view") || has("string") || (has("char") && type.find('*') != std::string_view::npos);
}

// Calls and function definitions of one file.
void index(SourceFile& file) {
    // One pass over the text appends the calls in rising order of offset, and findHelpers()
    // depends on that order for its binary search.
    const std::string_view text = file.text;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (literalStarts(text, i)) {
            i = skipLiteral(text, i);
            continue;
        }
        // Only the first character of an identifier goes further. Digits cannot start a name, and
        // the rest of a word or number is passed over because an identifier character stands
        // before it.
        if (!isIdentifierChar(c) || (i > 0 && isIdentifierChar(text[i - 1])) || std::isdigit(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && isIdentifierChar(text[end])) ++end;
        size_t paren = end;
        while (paren < text.size() && (text[paren] == ' ' || text[paren] == '\t')) ++paren;
        // A name counts as called only when its bracket follows after nothing but spaces or tabs
        // on the same line.
        if (paren >= text.size() || text[paren] != '(' || kNotFunctions.count(text.substr(i, end - i))) {
            i = end;
            continue;
        }
        const size_t close = matching(text, paren, '(', ')');
        // Without a closing bracket the arguments have no end, so indexing stops and keeps what it
        // has found so far.
        if (close == std::string_view::npos) break;
        Call call;
        call.name = std::string(text.substr(i, end - i));
        call.at = i;
        // A name after :: is not a member call here, so RHShareUtil::format( is still followed as
        // a helper.
        call.member = (i >= 1 && text[i - 1] == '.') || (i >= 2 && text.substr(i - 2, 2) == "->");
        call.arguments = text.substr(paren + 1, close - paren - 1);
        // A definition: `name(params) [const] [noexcept] [override] [-> type] {`.
        size_t after = close + 1;
        auto skipSpace = [&] {
            while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
        };
        skipSpace();
        // Each word is tried once and in this order, which is enough to get from const noexcept {
        // to the brace.
        for (std::string_view word : {"const", "noexcept", "override"}) {
            if (text.substr(after, word.size()) == word && !isIdentifierChar(text[after + word.size()])) {
                after += word.size();
                skipSpace();
            }
        }
        if (text.substr(after, 2) == "->") {
            after += 2;
            // Reads over names, ::, angle brackets and spaces, so for -> std::optional<int> { it
            // stops at the brace.
            while (after < text.size() && (isIdentifierChar(text[after]) || std::string_view(":<> ").find(text[after]) != std::string_view::npos))
                ++after;
        }
        // A parameter list followed by a brace makes a definition. Nested brackets, braces or
        // semicolons between the parentheses mark the text as something other than a simple
        // parameter list, so it stays a call only.
        if (after < text.size() && text[after] == '{' && !call.member &&
            call.arguments.find_first_of("(){};") == std::string_view::npos) {
            Definition definition;
            definition.name = call.name;
            const auto parameters = splitArguments(call.arguments);
            for (size_t p = 0; p < parameters.size(); ++p) {
                // A default value is cut off first, so that the parameter's name comes last.
                // std::string_view key = "x" becomes std::string_view key, which the steps below
                // split into the type and the name key.
                std::string_view parameter = parameters[p].substr(0, parameters[p].find('='));
                parameter = trim(parameter);
                size_t nameAt = parameter.size();
                while (nameAt > 0 && isIdentifierChar(parameter[nameAt - 1])) --nameAt;
                // Nothing to follow here: either the parameter ends in another character, as an
                // unnamed const char* does, or it is a single word or empty and has no type before
                // a name.
                if (nameAt == parameter.size() || nameAt == 0) continue;
                if (isStringType(parameter.substr(0, nameAt)))
                    definition.stringParameters.emplace_back(p, std::string(parameter.substr(nameAt)));
            }
            if (!definition.stringParameters.empty()) {
                definition.bodyBegin = after;
                const size_t bodyEnd = matching(text, after, '{', '}');
                // A body whose closing brace is not found reaches to the end of the file.
                definition.bodyEnd = bodyEnd == std::string_view::npos ? text.size() : bodyEnd;
                file.definitions.push_back(std::move(definition));
            }
        }
        // Definitions and declarations are added here too, as they have the same shape as a call.
        // visible() relies on this to see what a header declares, and their parameters yield no
        // keys because they are not literals.
        file.calls.push_back(std::move(call));
        // The scan goes on right behind the name, not behind the closing bracket, so calls nested
        // in the arguments are found as well, such as otherText in exec(otherText("...")).
        i = end;
    }
}

// A function that looks its argument number `keyIndex` up in `table`; defined in `folder` (seen
// there and through the folder's headers that declare it). The lookup itself has no folder.
struct Helper {
    size_t keyIndex = 0;
    std::string table;
    std::string folder;
    // The ordering lets helpers be kept in a std::set, which drops equal ones. One name may have
    // several entries, for instance when two folders each define a function of that name.
    auto operator<=>(const Helper&) const = default;
};

constexpr std::string_view kLookup = "localizedString";
constexpr std::string_view kDefaultTable = "Localizable";

struct Lookup {
    std::string table, key, where;
};

class SourceScan {
public:
    // `files`: path relative to the root -> text.
    explicit SourceScan(const std::map<std::string, std::string>& files) {
        // Every file is indexed before the helpers are sought, because a helper may depend on a
        // function or a table constant from a file that comes later.
        for (const auto& [path, text] : files) {
            SourceFile file;
            file.path = path;
            file.folder = fs::path(path).parent_path().string();
            file.text = withoutComments(text);
            index(file);
            files_.push_back(std::move(file));
        }
        findHelpers();
    }

    const std::map<std::string, std::set<Helper>, std::less<>>& helpers() const { return helpers_; }

    std::vector<Lookup> literalLookups() const {
        std::vector<Lookup> out;
        for (const auto& file : files_) {
            for (const auto& call : file.calls) {
                auto found = helpers_.find(call.name);
                if (found == helpers_.end()) continue;
                const bool lookup = call.name == kLookup;
                // A member function of some object only shares its name with a helper. The lookup
                // itself is exempt, as it is normally called on a bundle.
                if (call.member && !lookup) continue;
                const auto arguments = splitArguments(call.arguments);
                for (const auto& helper : found->second) {
                    // The call may pass fewer arguments than the helper's key position needs, and
                    // then it holds no key for this form.
                    if (arguments.size() <= helper.keyIndex) continue;
                    const auto keys = literalKeys(arguments[helper.keyIndex]);
                    // Variables give no keys and are dropped here. For a helper the calling file
                    // must also be able to see the folder that defines it, since another folder
                    // may use the same name for something else.
                    if (keys.empty() || (!lookup && !visible(file, call.name, helper.folder))) continue;
                    // A direct lookup names its table in its own arguments, whereas a helper's
                    // table was settled when the helper was found: chatText("chat") is looked up
                    // in Chat.
                    const std::string table = lookup ? tableNamed(arguments) : helper.table;
                    for (const auto& key : keys)
                        out.push_back({table, key, file.path + ":" + std::to_string(file.lineAt(call.at))});
                }
            }
        }
        return out;
    }

private:
    // The table a lookup's second argument names: a literal or a constant set to one.
    std::string tableNamed(const std::vector<std::string_view>& arguments) const {
        // With the key alone the lookup reads the default table.
        if (arguments.size() < 2) return std::string(kDefaultTable);
        if (auto literal = joinedLiterals(arguments[1])) return *literal;
        std::string_view constant = arguments[1];
        // Only the last part of a qualified name is searched for, since the definition is written
        // without the qualifier.
        if (auto colons = constant.rfind("::"); colons != std::string_view::npos) constant.remove_prefix(colons + 2);
        for (const auto& file : files_) {
            for (size_t at = file.text.find(constant); at != std::string::npos; at = file.text.find(constant, at + 1)) {
                // The hit is the end of a longer name, not the constant.
                if (at > 0 && isIdentifierChar(file.text[at - 1])) continue;
                std::string_view rest = trim(std::string_view(file.text).substr(at + constant.size()));
                // Only a place where the name is followed by an equals sign can define it. A
                // comparison with == gets past this line, but its second sign keeps it from being
                // read as a literal.
                if (rest.empty() || rest.front() != '=') continue;
                rest = trim(rest.substr(1));
                const size_t end = rest.find(';');
                if (auto value = joinedLiterals(rest.substr(0, end))) return *value;
            }
        }
        // An unresolved constant keeps its name behind a question mark, so its keys show up as
        // missing under that name and are not checked against the default table by mistake.
        return "?" + std::string(arguments[1]);
    }

    // Helpers: functions handing one of their string parameters to the lookup or to another helper,
    // found until no new one turns up.
    void findHelpers() {
        // The search starts from the lookup, whose key is argument 0. Its table stays empty
        // because every call names its own.
        helpers_[std::string(kLookup)].insert(Helper{0, "", ""});
        // One pass may meet a wrapper before the helper it calls, so passes repeat until one adds
        // nothing. The end is certain: the sources hold a finite number of parameters, tables and
        // folders, and the sets do not take an entry twice.
        for (bool changed = true; changed;) {
            changed = false;
            for (const auto& file : files_) {
                for (const auto& definition : file.definitions) {
                    // A function with the lookup's own name must not be entered as a helper of
                    // itself.
                    if (definition.name == kLookup) continue;
                    // Finds the first call inside the body. The function's own signature lies
                    // before bodyBegin and is left out.
                    auto first = std::lower_bound(file.calls.begin(), file.calls.end(), definition.bodyBegin,
                                                  [](const Call& c, size_t at) { return c.at < at; });
                    for (auto call = first; call != file.calls.end() && call->at < definition.bodyEnd; ++call) {
                        auto found = helpers_.find(call->name);
                        if (found == helpers_.end()) continue;
                        const bool lookup = call->name == kLookup;
                        if (call->member && !lookup) continue;
                        const auto arguments = splitArguments(call->arguments);
                        // A copy, because the insertion below can grow this very set when the
                        // definition has the same name as the function it calls.
                        const std::set<Helper> forms = found->second;
                        for (const auto& form : forms) {
                            // Helpers of helpers are followed within one folder only.
                            if (!lookup && form.folder != file.folder) continue;
                            if (arguments.size() <= form.keyIndex) continue;
                            for (const auto& [index, parameter] : definition.stringParameters) {
                                // The parameter must be passed on unchanged. An argument such as
                                // prefix + key is no match, since the text looked up would differ
                                // from the caller's literal.
                                if (arguments[form.keyIndex] != parameter) continue;
                                // The index is the position in the wrapper's own list. For
                                // decorated(prefix, key), which calls screenText(key), the new
                                // helper has index 1 and takes over the table Localizable.
                                Helper helper{index, lookup ? tableNamed(arguments) : form.table, file.folder};
                                // insert() reports true only for a new entry, and the |= keeps a
                                // true from earlier in the pass.
                                changed |= helpers_[definition.name].insert(helper).second;
                            }
                        }
                    }
                }
            }
        }
    }

    // A helper of another folder is seen through an included header of that folder declaring it.
    bool visible(const SourceFile& file, const std::string& name, const std::string& folder) const {
        if (file.folder == folder) return true;
        for (const auto& header : files_) {
            if (header.folder != folder || fs::path(header.path).extension() != ".h") continue;
            bool declares = false;
            // Declarations were indexed as calls, so finding the name among the header's calls is
            // enough.
            for (const auto& call : header.calls) declares |= call.name == name;
            if (!declares) continue;
            // Includes are written from src/ ("accounts/SignInSupport.h").
            std::string included = header.path;
            // Removes the four characters of "src/", so src/c/Texts.h is looked for as c/Texts.h.
            if (included.rfind("src/", 0) == 0) included = included.substr(4);
            // The text searched still has its literals but no comments, so an include that is
            // commented out does not count.
            if (file.text.find("#include \"" + included + "\"") != std::string::npos) return true;
        }
        return false;
    }

    std::vector<SourceFile> files_;
    std::map<std::string, std::set<Helper>, std::less<>> helpers_;
};

// ---- Tables -----------------------------------------------------------------------------------

std::string readFile(const fs::path& path) {
    // A file that cannot be opened gives an empty text and no error, so callers see it as a file
    // without content.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Both folders must exist, as the directory iterator throws otherwise. The map sorts the paths,
// which makes the scan order and the reported places the same on every run.
std::map<std::string, std::string> sourceFiles(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const char* top : {"src", "app"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const auto extension = entry.path().extension();
            if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h"))
                files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
        }
    }
    return files;
}

// The format specifiers of a text in order (%@, %d, %1$@, %.0f, ...; "%%" is no specifier).
std::vector<std::string> specifiers(std::string_view text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t j = i + 1;
        // Both percent signs are passed together, so the second cannot begin a specifier: "100%%
        // sure %@" yields only %@.
        if (j < text.size() && text[j] == '%') {
            i = j;
            continue;
        }
        while (j < text.size() && std::string_view("0123456789$.-+ #lhzq").find(text[j]) != std::string_view::npos) ++j;
        // The loop above has moved over flags, positions and widths, and a conversion letter must
        // follow. For %1$@ it passes 1 and $ and stops at @, so the four characters are kept as
        // one specifier.
        if (j < text.size() && std::string_view("@dDiuUxXoOfFeEgGcCsSp").find(text[j]) != std::string_view::npos) {
            out.emplace_back(text.substr(i, j - i + 1));
            i = j;
        }
    }
    return out;
}

// Positional specifiers (%1$@) may be reordered by a translation; plain ones must keep their order.
bool sameSpecifiers(std::string_view key, std::string_view value) {
    auto a = specifiers(key), b = specifiers(value);
    // One positional specifier in the translation is enough to have all of them compared by
    // number.
    const bool positional = std::any_of(b.begin(), b.end(), [](const std::string& s) { return s.find('$') != std::string::npos; });
    if (positional) {
        // %1$@ %2$d in any order stands for %@ %d.
        auto plain = [](std::vector<std::string> v) {
            std::sort(v.begin(), v.end());
            for (auto& s : v)
                if (auto d = s.find('$'); d != std::string::npos) s = "%" + s.substr(d + 1);
            return v;
        };
        // Each specifier goes to the slot its number names. For "%2$d ... %1$@" slot 1 gets %d and
        // slot 0 gets %@, which is the order of "%@ likes %d".
        std::vector<std::string> ordered(b.size());
        for (const auto& s : b) {
            const size_t d = s.find('$');
            if (d == std::string::npos) return false;  // positional and plain mixed
            const size_t n = size_t(std::stoul(s.substr(1, d - 1)));
            // A number beyond the count, or one used twice, fails: in "%1$@ %1$@" the second finds
            // its slot taken. When all pass, every slot is filled exactly once.
            if (n < 1 || n > b.size() || !ordered[n - 1].empty()) return false;
            ordered[n - 1] = "%" + s.substr(d + 1);
        }
        return ordered == plain(a) || ordered == a;
    }
    // Plain specifiers must agree in order and spelling, so %.0f against %d is a difference.
    return a == b;
}

// Keys written more than once in a table's text (the parsed table keeps one of them).
std::vector<std::string> duplicateKeys(std::string_view text) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    // Comments are blanked first, so an entry that is commented out does not count as a second
    // one.
    const std::string clean = withoutComments(text);
    std::istringstream lines(clean);
    for (std::string line; std::getline(lines, line);) {
        std::string_view l = trim(line);
        if (l.empty() || l.front() != '"') continue;
        const size_t end = skipLiteral(l, 0);
        // Keys are compared as written, with quotes and escapes. A key found three times is listed
        // twice, once for each repetition.
        const std::string key(l.substr(0, end));
        if (!seen.insert(key).second) out.push_back(key);
    }
    return out;
}

const std::vector<std::string> kLanguages = {"en", "zh-Hans"};

Table loadTable(const fs::path& root, const std::string& language, const std::string& table) {
    auto parsed = Bundle::parseStringTable(readFile(root / "resources" / (language + ".lproj") / (table + ".strings")));
    // The message is built only on failure, so error() is not asked for after a successful parse.
    // The test then goes on with an empty table.
    EXPECT_TRUE(parsed.ok()) << language << "/" << table << ": " << parsed.error().localizedDescription();
    return parsed.ok() ? *parsed : Table();
}

// Writes a text the way it would stand between quotes in a table, so that a key with a quote or
// line break stays on one line of the failure message.
std::string escaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out;
}

// ---- Tests ------------------------------------------------------------------------------------

TEST(StringTablesTest, TheScanFindsLookupsThroughHelpersAndOnlyThem) {
    const std::map<std::string, std::string> files = {
        {"src/a/Screen.cpp", R"cpp(
#include "c/Texts.h"
#include "b/Other.h"
namespace {
std::string screenText(std::string_view key) { return Bundle::main().localizedString(key); }
// screenText("a commented lookup")
std::string decorated(const std::string& prefix, std::string_view key) { return prefix + screenText(key); }
std::string chatText(std::string_view key) { return Bundle::main().localizedString(key, kChatTable); }
std::string notAHelper(std::string_view key) { return std::string(key); }
}
void build(bool done) {
    title = Bundle::main().localizedString("direct");
    title = screenText("through a helper");
    title = decorated(">", "second argument");
    title = decorated("not a key", name);
    title = screenText("joined "
                       "literals");
    title = screenText(done ? "done" : "not done");
    title = chatText("chat");
    title = Bundle::main().localizedString("typed table", "Other");
    title = notAHelper("not looked up");
    title = label->screenText("a member of something else");
    title = textsText("from a header");
    title = otherText("from a header of another folder, not included");
    title = screenText(variable);
}
)cpp"},
        {"src/c/Texts.h", "std::string textsText(std::string_view key);\n"},
        {"src/c/Texts.cpp", "std::string textsText(std::string_view key) { return Bundle::main().localizedString(key); }\n"},
        {"src/b/Other.cpp", R"cpp(
std::string otherText(std::string_view key) { return Bundle::main().localizedString(key); }
void f() { exec(otherText("in its own folder")); }
)cpp"},
        {"src/b/Chat.h", "inline constexpr const char* kChatTable = \"Chat\";\n"},
    };
    // The sources include b/Other.h, but the map has no such header, so otherText is not visible
    // from src/a and its key there must not be found.
    SourceScan scan(files);
    // A set of table and key ignores order and place. Comparing it whole also proves that the
    // commented, member, variable and unrelated calls gave nothing.
    std::set<std::pair<std::string, std::string>> found;
    for (const auto& lookup : scan.literalLookups()) found.emplace(lookup.table, lookup.key);
    const std::set<std::pair<std::string, std::string>> expected = {
        {"Localizable", "direct"},           {"Localizable", "through a helper"},
        {"Localizable", "second argument"},  {"Localizable", "joined literals"},
        {"Localizable", "done"},             {"Localizable", "not done"},
        {"Chat", "chat"},                    {"Other", "typed table"},
        {"Localizable", "from a header"},    {"Localizable", "in its own folder"},
    };
    EXPECT_EQ(found, expected);
}

TEST(StringTablesTest, FormatSpecifiersCompare) {
    struct Case {
        const char* key;
        const char* value;
        bool same;
    } cases[] = {
        {"%@ likes %d", "%@ 赞了 %d", true},
        {"%@ likes %d", "%d 个赞来自 %@", false},
        {"%@ likes %d", "%2$d 个赞来自 %1$@", true},
        {"%@ likes %d", "%1$@ %1$@", false},
        {"%.0f days", "%.0f天", true},
        {"%.0f days", "%d天", false},
        {"100%% sure %@", "百分百 %@", true},
        {"by %@", "来自", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sameSpecifiers(c.key, c.value), c.same) << c.key << " / " << c.value;
}

TEST(StringTablesTest, TablesParseWithoutDuplicatesAndKeepTheirSpecifiers) {
    const fs::path resources = fs::path(test::sourceTreePath("resources"));
    size_t tables = 0;
    for (const auto& language : kLanguages) {
        for (const auto& entry : fs::directory_iterator(resources / (language + ".lproj"))) {
            if (entry.path().extension() != ".strings") continue;
            ++tables;
            const std::string table = entry.path().stem().string();
            SCOPED_TRACE(language + "/" + table);
            EXPECT_EQ(duplicateKeys(readFile(entry.path())), std::vector<std::string>{});
            // loadTable() adds the resources folder itself, so it is given the parent. Parsing
            // again here is separate from the duplicate check, which needs the raw text.
            for (const auto& [key, value] : loadTable(resources.parent_path(), language, table))
                EXPECT_TRUE(sameSpecifiers(key, value)) << "\"" << escaped(key) << "\" = \"" << escaped(value) << "\"";
        }
    }
    // Without a single table the loops would check nothing and still pass.
    EXPECT_GT(tables, 0u);
}

TEST(StringTablesTest, EveryLiteralKeyHasAnEnglishAndAChineseEntry) {
    const fs::path root = fs::path(test::sourceTreeRoot());
    SourceScan scan(sourceFiles(root));
    const auto lookups = scan.literalLookups();
    // Stops if the scan finds nothing, since no key could then be missing and the rest would pass
    // without checking.
    ASSERT_FALSE(lookups.empty());
    // Tables are kept by language and name, so the many keys of one table do not read its file
    // again.
    std::map<std::pair<std::string, std::string>, Table> tables;
    for (const auto& language : kLanguages) {
        std::ostringstream missing;
        std::set<std::pair<std::string, std::string>> reported;
        for (const auto& lookup : lookups) {
            auto& table = tables[{language, lookup.table}];
            if (table.empty()) table = loadTable(root, language, lookup.table);
            // The key is marked as reported only when the table lacks it, so each missing key
            // appears once per language, with the first place that uses it.
            if (table.count(lookup.key) || !reported.emplace(lookup.table, lookup.key).second) continue;
            missing << "  " << lookup.table << ".strings: \"" << escaped(lookup.key) << "\"  (" << lookup.where << ")\n";
        }
        // All missing keys of a language come out in one failure, not one at a time.
        EXPECT_TRUE(missing.str().empty()) << "keys looked up by the code that resources/" << language
                                           << ".lproj lacks:\n"
                                           << missing.str();
    }
}

// Keys held in the screens' own tables (inbox lines, share targets, option names) reach the lookup
// through a variable, which the scan above cannot follow: every lookup made while a test home
// lives is checked against each language's table, on whatever thread it runs.
TEST(StringTableCheckTest, ALookupOfAKeyALanguageLacksFailsTheRunningTest) {
    test::TestHome home;
    // The macro passes only when the statement causes exactly one non-fatal failure containing the
    // given text, so the expected failure does not count against this test.
    EXPECT_NONFATAL_FAILURE((void)Bundle::main().localizedString("a text that no table of the app holds"),
                            "of en, zh-Hans has no text for the key \"a text that no table of the app holds\"");
    // Another thread's lookup fails the test all the same.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        std::thread([] { (void)Bundle::main().localizedString("another text no table holds"); }).join(),
        "\"another text no table holds\"");
    // Keys both tables hold pass, in English and in Chinese.
    for (const char* language : {"en", "zh-Hans"}) {
        Bundle::main().setLanguage(language);
        // A key that a table lacks would fail the test from inside the lookup; the expectation
        // adds only that the text is not empty.
        EXPECT_FALSE(Bundle::main().localizedString("is now following you").empty());
        EXPECT_FALSE(Bundle::main().localizedString("loading...", "RHDirect").empty());
    }
}

TEST(StringTableCheckTest, AllowingMissingStringsLetsAFallbackTestLookThemUp) {
    test::TestHome home;
    // Declared after the home, so it ends first and covers every lookup made in between.
    test::AllowMissingStrings allow;
    EXPECT_EQ(Bundle::main().localizedString("a key looked up for its fallback"), "a key looked up for its fallback");
}

TEST(StringTableCheckTest, LookupsInABundleOverOtherResourcesAreNotChecked) {
    test::TestHome home;
    // This bundle reads the test home's folder, not the app's resources, so the unknown key comes
    // back unchanged and causes no failure.
    Bundle other(home.path());
    EXPECT_EQ(other.localizedString("a key of a test's own folder"), "a key of a test's own folder");
}

}  // namespace
}  // namespace rh
