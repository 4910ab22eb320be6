#include "desktop/highlighting/highlight_engine.hpp"

#include <QRegularExpressionMatch>

namespace dorvane::desktop::highlighting {

namespace {

struct Hit {
    int Start = -1;
    int End = -1;
    bool Found() const noexcept { return Start >= 0; }
};

// The first match at or after from, within subject; zero-length matches are
// taken only when allow_empty is set (a span end may be empty, a begin or a
// rule may not, or the scan would not move).
Hit Find(const QRegularExpression& re, QStringView subject, int from, bool allow_empty) {
    while (from <= subject.size()) {
        const QRegularExpressionMatch m = re.match(subject, from);
        if (!m.hasMatch()) {
            return {};
        }
        const int start = static_cast<int>(m.capturedStart());
        const int end = static_cast<int>(m.capturedEnd());
        if (end > start || allow_empty) {
            return {start, end};
        }
        from = start + 1;
    }
    return {};
}

void Paint(std::vector<int>& paint, int from, int to, int color) {
    if (color < 0) {
        return;
    }
    // Inner colours are painted first and stay; the outer one fills the rest.
    for (int i = from; i < to; ++i) {
        if (paint[static_cast<std::size_t>(i)] < 0) {
            paint[static_cast<std::size_t>(i)] = color;
        }
    }
}

} // namespace

HighlightEngine::HighlightEngine(std::shared_ptr<const HighlightingDefinition> definition)
    : definition_(std::move(definition)) {
    stacks_.emplace_back();
    stack_ids_.emplace(std::vector<int>{}, 0);
}

int HighlightEngine::Intern(const std::vector<int>& stack) {
    if (const auto it = stack_ids_.find(stack); it != stack_ids_.end()) {
        return it->second;
    }
    const int id = static_cast<int>(stacks_.size());
    stacks_.push_back(stack);
    stack_ids_.emplace(stack, id);
    return id;
}

void HighlightEngine::ApplyRules(const RuleSet& rules, QStringView line, int from, int until,
                                 std::vector<int>& paint) const {
    if (rules.Rules.empty() || from >= until) {
        return;
    }
    // Rules see the text before the next span event only; what they matched
    // before stays valid while it starts at or after the scan position.
    const QStringView subject = line.left(until);
    std::vector<Hit> next(rules.Rules.size());
    std::vector<bool> done(rules.Rules.size(), false);
    int pos = from;
    while (pos < until) {
        int best = -1;
        for (std::size_t i = 0; i < rules.Rules.size(); ++i) {
            if (done[i]) {
                continue;
            }
            if (!next[i].Found() || next[i].Start < pos) {
                next[i] = Find(rules.Rules[i].Pattern, subject, pos, false);
                if (!next[i].Found()) {
                    done[i] = true;
                    continue;
                }
            }
            if (best < 0 || next[i].Start < next[static_cast<std::size_t>(best)].Start) {
                best = static_cast<int>(i);
            }
        }
        if (best < 0) {
            return;
        }
        const Hit hit = next[static_cast<std::size_t>(best)];
        Paint(paint, hit.Start, hit.End, rules.Rules[static_cast<std::size_t>(best)].Color);
        pos = hit.End;
    }
}

LineHighlight HighlightEngine::HighlightLine(QStringView line, int stack_in) {
    const auto& def = *definition_;
    std::vector<int> stack =
        stack_in > 0 && static_cast<std::size_t>(stack_in) < stacks_.size() ? stacks_[static_cast<std::size_t>(stack_in)]
                                                                           : std::vector<int>{};
    // Where each open span starts in this line: 0 for those carried in.
    std::vector<int> starts(stack.size(), 0);
    std::vector<int> paint(static_cast<std::size_t>(line.size()), -1);
    const int length = static_cast<int>(line.size());
    const auto rule_set_of = [&](int span) -> const RuleSet& {
        const int index = def.Spans[static_cast<std::size_t>(span)].RuleSet;
        return index < 0 ? empty_ : def.RuleSets[static_cast<std::size_t>(index)];
    };

    int pos = 0;
    while (true) {
        const RuleSet& rules = stack.empty() ? def.RuleSets.front() : rule_set_of(stack.back());
        Hit begin;
        int begin_span = -1;
        for (const int span : rules.Spans) {
            const Hit hit = Find(def.Spans[static_cast<std::size_t>(span)].Begin, line, pos, false);
            if (hit.Found() && (!begin.Found() || hit.Start < begin.Start)) {
                begin = hit;
                begin_span = span;
            }
        }
        Hit end;
        if (!stack.empty()) {
            const auto& open = def.Spans[static_cast<std::size_t>(stack.back())];
            if (open.End) {
                end = Find(*open.End, line, pos, true);
            }
        }
        const bool take_begin = begin.Found() && (!end.Found() || begin.Start <= end.Start);
        const int event = take_begin ? begin.Start : end.Found() ? end.Start : length;
        ApplyRules(rules, line, pos, event, paint);
        if (take_begin) {
            stack.push_back(begin_span);
            starts.push_back(begin.Start);
            pos = begin.End;
        } else if (end.Found()) {
            Paint(paint, starts.back(), end.End, def.Spans[static_cast<std::size_t>(stack.back())].Color);
            stack.pop_back();
            starts.pop_back();
            pos = end.End;
        } else {
            break;
        }
    }

    // What is still open colours the rest of the line, innermost first.
    for (std::size_t i = stack.size(); i-- > 0;) {
        Paint(paint, starts[i], length, def.Spans[static_cast<std::size_t>(stack[i])].Color);
    }
    // A span without end or a single-line one ends with the line, and so does
    // everything opened inside it.
    for (std::size_t i = 0; i < stack.size(); ++i) {
        const auto& span = def.Spans[static_cast<std::size_t>(stack[i])];
        if (!span.End || !span.Multiline) {
            stack.resize(i);
            break;
        }
    }

    LineHighlight out;
    for (int i = 0; i < length;) {
        const int color = paint[static_cast<std::size_t>(i)];
        int j = i + 1;
        while (j < length && paint[static_cast<std::size_t>(j)] == color) {
            ++j;
        }
        if (color >= 0) {
            out.Runs.push_back({i, j - i, color});
        }
        i = j;
    }
    out.StackOut = Intern(stack);
    return out;
}

} // namespace dorvane::desktop::highlighting
