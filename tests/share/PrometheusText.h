/*
 * Parses and checks a whole metrics page inside the constructor, so bad text yields no object and
 * the lookups afterwards only read what passed. The constructor cuts the text into lines for
 * ReadLine, which takes each as a HELP, a TYPE or a sample and refuses what is wrong in view of
 * the lines before it. Histogram rules need a family's complete samples, so CheckHistogram runs
 * after the last line. Samples are filed under a string built by Key, and storing, searching and
 * the histogram check rely on that one form.
 */
#pragma once

// A strict reader of the Prometheus text exposition format (version 0.0.4), for checking what
// /metrics answers: every line a HELP, a TYPE or a sample; HELP and TYPE ahead of a family's
// samples and its samples together; histogram buckets cumulative, ending with le="+Inf" equal to
// _count. What is wrong is thrown as std::runtime_error naming the line.

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class PrometheusText
{
public:
    using Labels = std::map<std::string, std::string>;

    explicit PrometheusText(std::string_view text)
    {
        // Refused first because the loop below counts on every line having its break: find then
        // gives a real position and end + 1 stays within the text. Empty text passes and gives an
        // object without series.
        if (!text.empty() && !text.ends_with('\n'))
            throw std::runtime_error("the text does not end with a line break");
        std::size_t number = 0;
        while (!text.empty()) {
            const auto end = text.find('\n');
            ReadLine(text.substr(0, end), ++number);
            text.remove_prefix(end + 1);
        }
        // Waits for the last line, since _count may follow the buckets it must equal. A histogram
        // declared without any buckets is refused here too.
        for (const auto& [family, type] : types_) {
            if (type == "histogram")
                CheckHistogram(family);
        }
    }

    // The value of a series; throws when there is none.
    double Value(const std::string& name, const Labels& labels = {}) const
    {
        const auto found = samples_.find(Key(name, labels));
        if (found == samples_.end())
            throw std::runtime_error("no series " + Key(name, labels));
        return found->second;
    }

    bool Has(const std::string& name, const Labels& labels = {}) const
    {
        return samples_.contains(Key(name, labels));
    }

    std::string TypeOf(const std::string& family) const
    {
        const auto found = types_.find(family);
        return found == types_.end() ? std::string() : found->second;
    }

    // Every series of `name`, with its labels.
    std::vector<std::pair<Labels, double>> Series(const std::string& name) const
    {
        std::vector<std::pair<Labels, double>> all;
        for (const auto& [key, labels] : labelsOf_) {
            // The name ends at the key's first brace, as ReadName lets no brace into a name; one
            // inside a label value comes later. The whole name must match, so asking for h does
            // not bring in h_bucket.
            if (key.substr(0, key.find('{')) == name)
                all.emplace_back(labels, samples_.at(key));
        }
        return all;
    }

private:
    static bool IsNameStart(char c, bool colon)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colon && c == ':');
    }
    static bool IsNameChar(char c, bool colon)
    {
        return IsNameStart(c, colon) || (c >= '0' && c <= '9');
    }

    // Labels come out in the map's sorted order, so x{b="2",a="1"} and x{a="1",b="2"} both become
    // x{a="1",b="2",}. A series without labels becomes x{}, whether its line had empty braces or
    // none.
    static std::string Key(const std::string& name, const Labels& labels)
    {
        std::string key = name + "{";
        for (const auto& [label, value] : labels)
            key += label + "=\"" + value + "\",";
        return key + "}";
    }

    static std::runtime_error Fault(std::size_t line, const std::string& what)
    {
        return std::runtime_error("line " + std::to_string(line) + ": " + what);
    }

    // Takes the longest valid name off the front of text, leaving text at the first character that
    // does not fit. An empty result means nothing was taken, and the caller has to check for it.
    static std::string ReadName(std::string_view& text, bool colon)
    {
        std::size_t length = 0;
        while (length < text.size() &&
               (length == 0 ? IsNameStart(text[length], colon) : IsNameChar(text[length], colon)))
            ++length;
        std::string name(text.substr(0, length));
        text.remove_prefix(length);
        return name;
    }

    static double ReadValue(std::string_view text, std::size_t line)
    {
        // Matched ahead of stod, because the finite check below refuses infinity and NaN in other
        // spellings, such as inf or nan, which stod itself accepts.
        if (text == "+Inf")
            return INFINITY;
        if (text == "-Inf")
            return -INFINITY;
        if (text == "NaN")
            return NAN;
        const std::string copy(text);
        std::size_t used = 0;
        double value = 0;
        try {
            value = std::stod(copy, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // For 12x stod stops after 2 of 3 characters, so used differs from the size. For 1e999 it
        // throws and used becomes 0. The empty string needs its own test, since there 0 equals the
        // size.
        if (copy.empty() || used != copy.size() || !std::isfinite(value))
            throw Fault(line, "'" + copy + "' is not a number");
        return value;
    }

    // The family a sample belongs to: a histogram's _bucket, _sum and _count are its own.
    std::string FamilyOf(const std::string& name) const
    {
        // Goes by the types read so far: once h is a histogram, h_count belongs to h, while a
        // counter jobs_count with no histogram jobs remains a family of its own.
        for (const char* suffix : {"_bucket", "_sum", "_count"}) {
            const std::string_view ending(suffix);
            if (name.ends_with(ending)) {
                const std::string base = name.substr(0, name.size() - ending.size());
                if (TypeOf(base) == "histogram")
                    return base;
            }
        }
        return name;
    }

    void ReadLine(std::string_view line, std::size_t number)
    {
        if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
            const bool help = line[2] == 'H';
            std::string_view rest = line.substr(7);
            const std::string family = ReadName(rest, true);
            if (family.empty() || !rest.starts_with(' '))
                throw Fault(number, "a HELP or TYPE without a name and text");
            rest.remove_prefix(1);
            // The family being read is only in current_ and enters finished_ when another one
            // starts, so both have to be asked.
            if (finished_.contains(family) || family == current_)
                throw Fault(number, family + " described after its samples");
            auto& seen = help ? helped_ : types_;
            if (seen.contains(family))
                throw Fault(number, family + " described twice");
            if (!help && rest != "counter" && rest != "gauge" && rest != "histogram" &&
                rest != "summary" && rest != "untyped")
                throw Fault(number, "unknown type '" + std::string(rest) + "'");
            seen[family] = std::string(rest);
            return;
        }
        if (line.empty() || line.starts_with('#'))
            throw Fault(number, "an empty line or a stray comment");

        std::string_view rest = line;
        const std::string name = ReadName(rest, true);
        if (name.empty())
            throw Fault(number, "no metric name");
        Labels labels;
        if (rest.starts_with('{')) {
            rest.remove_prefix(1);
            // Each turn takes one label and the comma after it, so a comma just before the closing
            // brace is accepted. If the line runs out, ReadName returns an empty label and the
            // throw ends the loop.
            while (!rest.starts_with('}')) {
                const std::string label = ReadName(rest, false);
                if (label.empty() || !rest.starts_with("=\""))
                    throw Fault(number, "a label without a name or a quoted value");
                rest.remove_prefix(2);
                std::string value;
                // An escape is taken as two characters at once, so the quote in \" does not end
                // the value. The value is kept unescaped, which is how callers of Value and Has
                // must write it.
                while (!rest.empty() && rest.front() != '"') {
                    if (rest.front() == '\\') {
                        if (rest.size() < 2 ||
                            (rest[1] != '\\' && rest[1] != '"' && rest[1] != 'n'))
                            throw Fault(number, "a bad escape in a label value");
                        value += rest[1] == 'n' ? '\n' : rest[1];
                        rest.remove_prefix(2);
                    } else {
                        value += rest.front();
                        rest.remove_prefix(1);
                    }
                }
                if (rest.empty())
                    throw Fault(number, "a label value without its closing quote");
                rest.remove_prefix(1);
                if (!labels.emplace(label, value).second)
                    throw Fault(number, "label " + label + " twice");
                if (rest.starts_with(','))
                    rest.remove_prefix(1);
                else if (!rest.starts_with('}'))
                    throw Fault(number, "labels not separated by commas");
            }
            rest.remove_prefix(1);
        }
        if (!rest.starts_with(' '))
            throw Fault(number, "no space before the value");
        rest.remove_prefix(1);
        if (rest.find(' ') != std::string_view::npos)
            throw Fault(number, "more than a value after the series (a timestamp?)");
        const double value = ReadValue(rest, number);

        const std::string family = FamilyOf(name);
        if (!types_.contains(family) || !helped_.contains(family))
            throw Fault(number, name + " has no HELP and TYPE ahead of it");
        // For samples of x, y and x again, y moves x into finished_, and the second x is refused
        // there.
        if (family != current_) {
            if (finished_.contains(family))
                throw Fault(number, "the samples of " + family + " are not together");
            if (!current_.empty())
                finished_.insert(current_);
            current_ = family;
        }
        const std::string key = Key(name, labels);
        if (!samples_.emplace(key, value).second)
            throw Fault(number, key + " twice");
        labelsOf_.emplace(key, labels);
        order_.push_back(key);
    }

    void CheckHistogram(const std::string& family)
    {
        // Per label set without le: its buckets in the order they came.
        std::map<std::string, std::vector<std::pair<double, double>>> buckets;
        // Walks order_ and not samples_, whose keys are sorted as text: there le="+Inf" would come
        // before le="1", and le="10" before le="5".
        for (const std::string& key : order_) {
            const Labels& labels = labelsOf_.at(key);
            if (key.substr(0, key.find('{')) != family + "_bucket")
                continue;
            Labels others = labels;
            if (!others.contains("le"))
                throw std::runtime_error(key + " has no le");
            const double le = ReadValue(others.at("le"), 0);
            others.erase("le");
            buckets[Key(family, others)].emplace_back(le, samples_.at(key));
        }
        if (buckets.empty())
            throw std::runtime_error("histogram " + family + " has no buckets");
        for (const auto& [series, list] : buckets) {
            for (std::size_t i = 1; i < list.size(); ++i) {
                // Bounds must strictly rise, while counts may stay equal. Written as a negated
                // comparison, the first test also refuses a NaN bound, which compares false with
                // everything.
                if (!(list[i].first > list[i - 1].first) || list[i].second < list[i - 1].second)
                    throw std::runtime_error(series + ": buckets not increasing and cumulative");
            }
            if (!std::isinf(list.back().first))
                throw std::runtime_error(series + ": the last bucket is not +Inf");
            // What follows the family name is the label part in Key's form, so h{a="1",} leads to
            // h_count{a="1",} and h{} to h_count{}.
            const std::string labels = series.substr(family.size());
            const auto count = samples_.find(family + "_count" + labels);
            if (count == samples_.end() || !samples_.contains(family + "_sum" + labels))
                throw std::runtime_error(series + ": no _count or _sum");
            if (count->second != list.back().second)
                throw std::runtime_error(series + ": +Inf differs from _count");
        }
    }

    std::map<std::string, std::string> types_;
    std::map<std::string, std::string> helped_;
    // Families whose samples have ended because another family's began; none of them may return.
    std::set<std::string> finished_;
    // Family of the latest sample, empty until the first one. ReadLine lets no empty family name
    // through, so empty cannot match a real one.
    std::string current_;
    std::map<std::string, double> samples_;
    // Filled together with samples_ under the same keys, so a key found in one can be looked up in
    // the other with at().
    std::map<std::string, Labels> labelsOf_;
    std::vector<std::string> order_;
};
