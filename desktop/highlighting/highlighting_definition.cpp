#include "desktop/highlighting/highlighting_definition.hpp"

#include "core/util/errors.hpp"

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <expat.h>
#include <limits>
#include <string>

namespace dorvane::desktop::highlighting {

using core::util::InvalidDataError;

const char* const HighlightingDefinition::kNamespace =
    "http://icsharpcode.net/sharpdevelop/syntaxdefinition/2008";

int HighlightingDefinition::ColorIndex(const QString& name) const {
    for (std::size_t i = 0; i < Colors.size(); ++i) {
        if (Colors[i].Name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

namespace {

constexpr char kSeparator = '|';

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const noexcept { XML_ParserFree(p); }
};

// What an open element collects until it ends.
struct Open {
    std::string Local;
    std::string Text;
    int RuleSet = -1; // for RuleSet elements
    int Span = -1;    // for Span elements
    // Keywords, Rule, Begin, End: the colour name and the collected words.
    std::optional<QString> ColorName;
    QStringList Words;
};

struct ReadState {
    XML_Parser Parser = nullptr;
    HighlightingDefinition* Def = nullptr;
    std::vector<Open> Stack;
    bool SawDoctype = false;
    bool SawMain = false;
    std::optional<std::string> Error;
    // Colour names by span and rule, resolved at the end (indexes, since the
    // vectors grow while reading).
    std::vector<std::pair<int, QString>> SpanColors;
    std::vector<std::tuple<int, std::size_t, QString>> RuleColors;
};

const char* Attribute(const XML_Char** attributes, const char* name) {
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], name) == 0) {
            return attributes[i + 1];
        }
    }
    return nullptr;
}

void Fail(ReadState& s, std::string message) {
    if (!s.Error) {
        s.Error = std::move(message);
    }
    XML_StopParser(s.Parser, XML_FALSE);
}

bool IsTrue(const char* value) {
    return value != nullptr && QString::fromUtf8(value).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

std::optional<std::uint32_t> ParseColor(const QString& text) {
    // "#RRGGBB" or "#AARRGGBB"; the alpha part is not used by the editor.
    if (!text.startsWith(u'#') || (text.size() != 7 && text.size() != 9)) {
        return std::nullopt;
    }
    bool ok = false;
    const std::uint32_t value = text.mid(1).toUInt(&ok, 16);
    if (!ok) {
        return std::nullopt;
    }
    return value & 0xFFFFFFu;
}

int CurrentRuleSet(const ReadState& s) {
    for (auto it = s.Stack.rbegin(); it != s.Stack.rend(); ++it) {
        if (it->Local == "RuleSet") {
            return it->RuleSet;
        }
    }
    return -1;
}

QRegularExpression Compile(ReadState& s, const QString& pattern, bool ignore_case) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignore_case) {
        options |= QRegularExpression::CaseInsensitiveOption;
    }
    QRegularExpression re(pattern, options);
    if (!re.isValid()) {
        Fail(s, "Highlighting expression \"" + pattern.toStdString() + "\" is invalid: " +
                    re.errorString().toStdString());
    }
    re.optimize();
    return re;
}

void OnStart(void* user, const XML_Char* qualified, const XML_Char** attributes) {
    auto& s = *static_cast<ReadState*>(user);
    auto& def = *s.Def;
    const std::string name(qualified);
    const auto cut = name.find(kSeparator);
    const std::string ns = cut == std::string::npos ? std::string() : name.substr(0, cut);
    const std::string local = cut == std::string::npos ? name : name.substr(cut + 1);
    if (ns != HighlightingDefinition::kNamespace) {
        Fail(s, "Highlighting definition: element " + local + " is not in the XSHD 2008 namespace");
        return;
    }
    Open open;
    open.Local = local;
    const std::string parent = s.Stack.empty() ? std::string() : s.Stack.back().Local;
    if (s.Stack.empty()) {
        if (local != "SyntaxDefinition") {
            Fail(s, "Highlighting definition: the root element must be SyntaxDefinition");
            return;
        }
        if (const char* n = Attribute(attributes, "name")) {
            def.Name = QString::fromUtf8(n);
        }
    } else if (local == "Color" && parent == "SyntaxDefinition") {
        HighlightingColor color;
        color.Name = QString::fromUtf8(Attribute(attributes, "name") ? Attribute(attributes, "name") : "");
        if (const char* fg = Attribute(attributes, "foreground")) {
            color.Foreground = ParseColor(QString::fromUtf8(fg));
            if (!color.Foreground) {
                Fail(s, std::string("Highlighting colour ") + fg + " is not of the form #RRGGBB");
                return;
            }
        }
        if (const char* weight = Attribute(attributes, "fontWeight")) {
            color.Bold = std::strcmp(weight, "bold") == 0;
        }
        if (const char* style = Attribute(attributes, "fontStyle")) {
            color.Italic = std::strcmp(style, "italic") == 0;
        }
        def.Colors.push_back(std::move(color));
    } else if (local == "RuleSet" && (parent == "SyntaxDefinition" || parent == "Span")) {
        if (parent == "SyntaxDefinition") {
            if (Attribute(attributes, "name") != nullptr || s.SawMain) {
                Fail(s, "Highlighting definition: named rule sets are not supported");
                return;
            }
            s.SawMain = true;
            open.RuleSet = 0;
        } else {
            open.RuleSet = static_cast<int>(def.RuleSets.size());
            def.RuleSets.emplace_back();
            def.Spans[static_cast<std::size_t>(s.Stack.back().Span)].RuleSet = open.RuleSet;
        }
        def.RuleSets[static_cast<std::size_t>(open.RuleSet)].IgnoreCase = IsTrue(Attribute(attributes, "ignoreCase"));
    } else if (local == "Span" && parent == "RuleSet") {
        if (Attribute(attributes, "ruleSet") != nullptr) {
            Fail(s, "Highlighting definition: rule set references are not supported");
            return;
        }
        const int rule_set = s.Stack.back().RuleSet;
        const bool ignore_case = def.RuleSets[static_cast<std::size_t>(rule_set)].IgnoreCase;
        SpanRule span;
        span.Multiline = IsTrue(Attribute(attributes, "multiline"));
        if (const char* begin = Attribute(attributes, "begin")) {
            span.Begin = Compile(s, QString::fromUtf8(begin), ignore_case);
        }
        if (const char* end = Attribute(attributes, "end")) {
            span.End = Compile(s, QString::fromUtf8(end), ignore_case);
        }
        open.Span = static_cast<int>(def.Spans.size());
        if (const char* color = Attribute(attributes, "color")) {
            s.SpanColors.emplace_back(open.Span, QString::fromUtf8(color));
        }
        def.Spans.push_back(std::move(span));
        def.RuleSets[static_cast<std::size_t>(rule_set)].Spans.push_back(open.Span);
    } else if ((local == "Begin" || local == "End") && parent == "Span") {
        // text only
    } else if ((local == "Keywords" || local == "Rule") && parent == "RuleSet") {
        if (const char* color = Attribute(attributes, "color")) {
            open.ColorName = QString::fromUtf8(color);
        }
        open.RuleSet = s.Stack.back().RuleSet;
    } else if (local == "Word" && parent == "Keywords") {
        // text only
    } else {
        Fail(s, "Highlighting definition: element " + local + " is not supported here");
        return;
    }
    s.Stack.push_back(std::move(open));
}

void OnEnd(void* user, const XML_Char* /*name*/) {
    auto& s = *static_cast<ReadState*>(user);
    if (s.Stack.empty()) {
        return;
    }
    Open open = std::move(s.Stack.back());
    s.Stack.pop_back();
    auto& def = *s.Def;
    const QString text = QString::fromUtf8(open.Text);
    if (open.Local == "Begin" || open.Local == "End") {
        auto& span = def.Spans[static_cast<std::size_t>(s.Stack.back().Span)];
        const int rule_set = CurrentRuleSet(s);
        const bool ignore_case = def.RuleSets[static_cast<std::size_t>(rule_set)].IgnoreCase;
        // Child elements hold plain text, not expressions.
        const QString pattern = QRegularExpression::escape(text);
        if (open.Local == "Begin") {
            span.Begin = Compile(s, pattern, ignore_case);
        } else {
            span.End = Compile(s, pattern, ignore_case);
        }
    } else if (open.Local == "Word") {
        s.Stack.back().Words.append(text.trimmed());
    } else if (open.Local == "Keywords" || open.Local == "Rule") {
        auto& rule_set = def.RuleSets[static_cast<std::size_t>(open.RuleSet)];
        QString pattern;
        if (open.Local == "Keywords") {
            QStringList words = open.Words;
            words.removeAll(QString());
            if (words.isEmpty()) {
                return;
            }
            // Longest first, so a word is never cut by a shorter one it starts with.
            std::stable_sort(words.begin(), words.end(),
                             [](const QString& a, const QString& b) { return a.size() > b.size(); });
            for (QString& w : words) {
                w = QRegularExpression::escape(w);
            }
            pattern = QStringLiteral("\\b(?>") + words.join(u'|') + QStringLiteral(")\\b");
        } else {
            pattern = text;
        }
        MatchRule rule;
        rule.Pattern = Compile(s, pattern, rule_set.IgnoreCase);
        rule_set.Rules.push_back(std::move(rule));
        if (open.ColorName) {
            s.RuleColors.emplace_back(open.RuleSet, rule_set.Rules.size() - 1, *open.ColorName);
        }
    } else if (open.Local == "Span") {
        const auto& span = def.Spans[static_cast<std::size_t>(open.Span)];
        if (span.Begin.pattern().isEmpty()) {
            Fail(s, "Highlighting definition: a span needs a begin");
        }
    }
}

void OnText(void* user, const XML_Char* data, int length) {
    auto& s = *static_cast<ReadState*>(user);
    if (!s.Stack.empty()) {
        s.Stack.back().Text.append(data, static_cast<std::size_t>(length));
    }
}

void OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& s = *static_cast<ReadState*>(user);
    s.SawDoctype = true;
    XML_StopParser(s.Parser, XML_FALSE);
}

} // namespace

std::shared_ptr<const HighlightingDefinition> HighlightingDefinition::ReadXshd(const QByteArray& xml) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS("UTF-8", kSeparator));
    if (!parser) {
        throw InvalidDataError("Cannot create an XML parser for the highlighting definition");
    }
    if (xml.size() > std::numeric_limits<int>::max()) {
        throw InvalidDataError("The highlighting definition is too large");
    }
    auto def = std::make_shared<HighlightingDefinition>();
    def->RuleSets.emplace_back(); // the main set
    ReadState state;
    state.Parser = parser.get();
    state.Def = def.get();
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);

    const bool parsed =
        XML_Parse(parser.get(), xml.constData(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_ERROR;
    if (state.SawDoctype) {
        throw InvalidDataError("Highlighting definition: a document type definition is not allowed");
    }
    if (state.Error) {
        throw InvalidDataError(*state.Error);
    }
    if (!parsed) {
        throw InvalidDataError(std::string("The highlighting definition is not valid XML: ") +
                               XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                               std::to_string(XML_GetCurrentLineNumber(parser.get())));
    }
    const auto resolve = [&def](const QString& name) {
        const int index = def->ColorIndex(name);
        if (index < 0) {
            throw InvalidDataError("Highlighting definition: no colour named " + name.toStdString());
        }
        return index;
    };
    for (const auto& [span, name] : state.SpanColors) {
        def->Spans[static_cast<std::size_t>(span)].Color = resolve(name);
    }
    for (const auto& [rule_set, rule, name] : state.RuleColors) {
        def->RuleSets[static_cast<std::size_t>(rule_set)].Rules[rule].Color = resolve(name);
    }
    return def;
}

} // namespace dorvane::desktop::highlighting
