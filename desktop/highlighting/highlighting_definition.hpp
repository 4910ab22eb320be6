#pragma once
// A syntax-highlighting definition read from an XSHD document (the 2008
// format): named colours and rule sets of spans, keyword lists and regular
// expressions. Qt Core only, so it is tested without a display.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace dorvane::desktop::highlighting {

// One named colour. Foreground is 0xRRGGBB; absent leaves the editor's text
// colour.
struct HighlightingColor {
    QString Name;
    std::optional<std::uint32_t> Foreground;
    bool Bold = false;
    bool Italic = false;
};

// A region opened by Begin and closed by End (or by the end of the line when
// there is no End or it is single-line). Its text takes Color; the rule set
// applies inside it.
struct SpanRule {
    int Color = -1;   // index into Colors, -1 for none
    QRegularExpression Begin;
    std::optional<QRegularExpression> End; // an empty pattern closes right after Begin
    bool Multiline = false;
    int RuleSet = -1; // index into RuleSets, -1 for an empty set
};

// A keyword list or a plain rule, both as one expression.
struct MatchRule {
    int Color = -1;
    QRegularExpression Pattern;
};

struct RuleSet {
    bool IgnoreCase = false;
    std::vector<int> Spans;       // indexes into Spans, in document order
    std::vector<MatchRule> Rules; // keyword lists and rules, in document order
};

class HighlightingDefinition {
public:
    // The main rule set is RuleSets[0].
    QString Name;
    std::vector<HighlightingColor> Colors;
    std::vector<RuleSet> RuleSets;
    std::vector<SpanRule> Spans;

    // Index of the named colour, -1 when there is none.
    int ColorIndex(const QString& name) const;

    // Reads an XSHD 2008 document. A document type declaration, an element
    // the reader does not know, a reference to another definition, an unknown
    // colour name or an invalid expression raise InvalidDataError.
    static std::shared_ptr<const HighlightingDefinition> ReadXshd(const QByteArray& xml);

    // The namespace of the format.
    static const char* const kNamespace;
};

} // namespace dorvane::desktop::highlighting
