#pragma once
// Colours one line at a time. Spans that stay open at the end of a line
// (block comments, strings) are carried to the next line as a stack, handed
// back as a small number so an editor can keep it per line.

#include "desktop/highlighting/highlighting_definition.hpp"

#include <QStringView>
#include <map>
#include <memory>
#include <vector>

namespace dorvane::desktop::highlighting {

// Characters [Start, Start + Length) of the line, in UTF-16 units, take the
// definition's colour Color.
struct ColorRun {
    int Start = 0;
    int Length = 0;
    int Color = -1;
    friend bool operator==(const ColorRun&, const ColorRun&) = default;
};

struct LineHighlight {
    std::vector<ColorRun> Runs; // in order, not overlapping, uncoloured text left out
    int StackOut = 0;           // the spans still open after the line; 0 = none
};

class HighlightEngine {
public:
    explicit HighlightEngine(std::shared_ptr<const HighlightingDefinition> definition);

    const HighlightingDefinition& Definition() const noexcept { return *definition_; }

    // Colours line (without its line break) starting inside the spans that
    // stack_in stands for (0, or a StackOut of the line before). An unknown
    // number counts as 0.
    //
    // At each point the earliest of the current rule set's span begins and the
    // open span's end wins; a begin at the same place as the end wins over it
    // (so '' inside a string opens the doubled-quote span instead of ending
    // the string), and between spans the earlier rule wins a tie. Keyword
    // lists and rules colour only the text between span events.
    LineHighlight HighlightLine(QStringView line, int stack_in);

private:
    int Intern(const std::vector<int>& stack);
    void ApplyRules(const RuleSet& rules, QStringView line, int from, int until, std::vector<int>& paint) const;

    std::shared_ptr<const HighlightingDefinition> definition_;
    RuleSet empty_;
    // Stack number -> open span indexes, bottom first; number 0 is the empty stack.
    std::vector<std::vector<int>> stacks_;
    std::map<std::vector<int>, int> stack_ids_;
};

} // namespace dorvane::desktop::highlighting
