/*
 * Parses the command line of the links commands, opens the store and runs one command against it.
 * RunLinksCommand settles every question of usage first, so a wrong command line is refused before
 * the store is touched. It then builds a Command on the opened store, whose methods print their
 * results and return the exit status. Changes by host first collect the matching codes and then
 * disable them in steps, while a StoreError from the store ends the run with the store's own
 * status.
 */
#include "LinksCommand.h"

#include "HostPattern.h"
#include "LinkPolicy.h"
#include "LinkStore.h"
#include "ReadAddress.h"
#include "ServiceLog.h"
#include "ServiceOptions.h"
#include "ShortCode.h"
#include "StoreAddress.h"
#include "UtcDays.h"

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <vector>

namespace Share {

namespace {

// Printed as it stands for --help. The verbs and options are spelled again in RunLinksCommand, so
// a change to either belongs in both.
constexpr std::string_view Usage = R"(Usage: vantrel-share links COMMAND [--database STORE]
The links a running vantrel-share keeps, read and taken down beside it.

  show CODE                      the link of CODE, when it was made, its clicks and state
  find LINK                      the code of LINK, as the service would write it
  list --host HOST [--since DAY] the links under HOST (and its subdomains), made on DAY
                                 (YYYY-MM-DD, UTC) or later
  disable CODE --reason TEXT     CODE answers 410 on every instance within a second
  disable --host HOST --reason TEXT
                                 every link under HOST disabled
  enable CODE [--reason TEXT]    CODE redirects again

--database STORE is as the service takes it; without it, the one in
/etc/default/vantrel-share, or sqlite:/var/lib/vantrel-share/links.db.
Exit status: 0 done, 1 no such code or link, 2 a wrong command line, 3 the store fails.
)";

// An operator's command may wait for a busy database as a request may not.
constexpr std::chrono::seconds CommandWait{60};
// Codes disabled in one transaction at most: a host with millions of links is taken down in
// steps each of which commits (running the command again finishes what a failure left).
constexpr std::size_t DisabledAtOnce = 10000;

struct Arguments
{
    std::vector<std::string> words; // the command and its operand
    // Keyed by the name with its dashes, as in "--host". The transparent comparison lets a
    // string_view be looked up without making a string.
    std::map<std::string, std::string, std::less<>> options;
};

// Splits the time into its day and the seconds left in it: 90061 seconds after the epoch is one
// whole day and 3661 seconds, shown as 01:01:01 on the second day. Rounding down rather than
// towards zero keeps the remainder from going negative for times before the epoch.
std::string TimeText(std::chrono::sys_seconds when)
{
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::hh_mm_ss time(when - day);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return DayText(day) + " " + text + " UTC";
}

// Gives, for a changed code, a text such as "disabled since DAY TIME UTC (spam)". The time and
// reason belong to the last change in either direction, so an enabled code can carry them too; a
// code never changed is plain "enabled".
std::string StateText(const LinkRecord& record)
{
    std::string state = record.disabled ? "disabled" : "enabled";
    if (record.changed)
        state += " since " + TimeText(*record.changed);
    if (!record.reason.empty())
        state += " (" + record.reason + ")";
    return state;
}

// The host pattern as --allow-host reads it, a leading dot the same host; empty when refused, as
// a public suffix is: no command takes every stranger's links under "com" at once.
std::string HostPatternOf(std::string_view text)
{
    // The rule the service applies to its allowed hosts decides here too, so a command accepts the
    // same spelling. The problem's text is dropped: callers see only an empty pattern and word
    // their own message.
    const PublicSuffixes suffixes;
    HostPatternReading reading = ReadHostPatternOption(text, HostPatternUse::Allow, suffixes);
    return reading.problem.empty() ? std::move(reading.pattern) : std::string();
}

// One command's work on an open store. It borrows the store and both streams, which must outlive
// it. The methods that return int give the exit status, so RunLinksCommand can return their result
// directly.
class Command
{
public:
    Command(LinkStore& store, std::ostream& out, std::ostream& err)
        : store_(store), out_(out), err_(err)
    {}

    int show(std::string_view code)
    {
        const auto record = store_.record(code);
        if (!record)
            return notFound("no code " + std::string(code));
        out_ << "code     " << record->code << "\nlink     " << record->link << "\ncreated  "
             << TimeText(record->created) << "\nclicks   " << record->clicks << "\nstate    "
             << StateText(*record) << '\n';
        return 0;
    }

    int find(std::string_view text)
    {
        // As the service keeps it when it is shortened, else exactly as given.
        std::optional<std::string> code;
        // An empty result means the text could not be read as an address; the lookup is then left
        // to the exact text below. That second lookup also finds a row whose link was not written
        // in serialised form.
        if (const std::string serialised = GetLinks::ReadAddress(text); !serialised.empty())
            code = store_.codeOf(serialised);
        if (!code)
            code = store_.codeOf(text);
        if (!code)
            return notFound("no code leads to " + std::string(text));
        // The code alone is not the answer: show reads the full record and prints it, so both
        // commands have the same output.
        return show(*code);
    }

    // One line per link with tabs between code, time, state and link. Finding nothing is status 1
    // with a message on the error stream, so the output stays empty for a script that reads it.
    int list(const std::string& pattern, std::optional<std::chrono::sys_seconds> since)
    {
        const auto records = under(pattern, since);
        for (const LinkRecord& record : records)
            out_ << record.code << '\t' << TimeText(record.created) << '\t'
                 << (record.disabled ? "disabled" : "enabled") << '\t' << record.link << '\n';
        if (records.empty())
            return notFound("no links under " + pattern);
        return 0;
    }

    // Works through the codes in steps of DisabledAtOnce, each its own transaction: 25000 codes go
    // as 10000, 10000 and 5000. If the third step throws, the first two stay committed and their
    // lines are already printed. `what` names the whole set in the closing line.
    int change(const std::vector<std::string>& codes, bool disable, std::string_view reason,
               std::string_view what)
    {
        const std::string done = disable ? "disabled" : "enabled";
        std::size_t changed = 0;
        for (std::size_t from = 0; from < codes.size(); from += DisabledAtOnce) {
            const std::span<const std::string> step(codes.begin() +
                                                        static_cast<std::ptrdiff_t>(from),
                                                    std::min(DisabledAtOnce, codes.size() - from));
            // setDisabled returns just the codes whose state changed, so repeating a command
            // neither logs nor prints them again.
            for (const std::string& code : store_.setDisabled(step, disable, reason)) {
                // Once, by the command that made the change; the instances only follow it.
                LogLine("notice: code " + code + " " + done +
                        (reason.empty() ? "" : ": " + std::string(reason)));
                out_ << code << ' ' << done << '\n';
                ++changed;
            }
        }
        // With 25 codes given and 20 changed this reports "5 already disabled". The store leaves
        // out unknown codes as well, so callers pass only codes they have found in it; otherwise
        // an unknown one would be counted here as already done. Nothing left to change still
        // counts as success.
        if (changed < codes.size())
            out_ << what << ": " << codes.size() - changed << " already " << done << '\n';
        return 0;
    }

    // Collects the matches before returning, so a caller changes states only after the walk
    // through the store has ended.
    std::vector<LinkRecord> under(const std::string& pattern,
                                  std::optional<std::chrono::sys_seconds> since)
    {
        std::vector<LinkRecord> records;
        // The store's text search only narrows the rows, and "*" becomes the empty text that
        // matches all. A link on other.net with example.com in its query passes that search for
        // example.com, so the host itself is compared before the record is kept.
        store_.forEachLink(pattern == "*" ? "" : pattern, since, [&](const LinkRecord& record) {
            if (HostIsUnder(HostOfAddress(record.link), pattern))
                records.push_back(record);
        });
        return records;
    }

    // Writes to the error stream and returns the status, so a caller can report and leave in one
    // statement.
    int notFound(const std::string& message)
    {
        err_ << "vantrel-share links: " << message << '\n';
        return LinksNotFound;
    }

private:
    LinkStore& store_;
    std::ostream& out_;
    std::ostream& err_;
};

} // namespace

// Finds the store named in the service's options line. A file that cannot be opened yields no
// lines and so nullopt, the same as a file that names no store. The last --database found wins,
// whether within one line or across several.
std::optional<std::string> PackagedStoreAddress(const std::filesystem::path& defaults)
{
    std::ifstream file(defaults);
    std::string line;
    std::optional<std::string> address;
    while (std::getline(file, line)) {
        constexpr std::string_view Name = "VANTREL_SHARE_OPTIONS=";
        if (!line.starts_with(Name))
            continue;
        std::string value = line.substr(Name.size());
        // Removes one matching pair of outer quotes. The length test comes first because front and
        // back need a non-empty value, and because a lone quote would match itself as a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::istringstream words(value);
        std::string word;
        while (words >> word) {
            // Accepts both "--database STORE" and "--database=STORE". When the option is the last
            // word there is no value to read, and the address found before it stands.
            if (word == "--database" && words >> word)
                address = word;
            else if (word.starts_with("--database="))
                address = word.substr(11);
        }
    }
    return address;
}

int RunLinksCommand(int argc, const char* const argv[], std::ostream& out, std::ostream& err,
                    const std::filesystem::path& defaults)
{
    const auto refuse = [&](const std::string& message) {
        err << "vantrel-share links: " << message << "\nTry 'vantrel-share links --help'.\n";
        return LinksUsage;
    };
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // Help ends the run as soon as it is met, even after words that would not make a valid
        // command.
        if (word == "--help") {
            out << Usage;
            return 0;
        }
        if (!word.starts_with("--")) {
            arguments.words.emplace_back(word);
            continue;
        }
        std::string name(word), value;
        // Only the first equals sign divides name from value, so "--reason=a=b" gives the reason
        // "a=b". `word` still views the whole argument after `name` is shortened.
        const auto equals = name.find('=');
        if (equals != std::string::npos)
            name.resize(equals);
        if (name != "--database" && name != "--reason" && name != "--host" && name != "--since")
            return refuse("unknown option '" + name + "'");
        if (equals != std::string::npos) {
            value = std::string(word.substr(equals + 1));
        } else if (i + 1 < argc) {
            // The next argument is the value whatever it looks like, even when it starts with
            // dashes; advancing `i` keeps it from being read again as a word or option.
            value = argv[++i];
        } else {
            return refuse("option '" + name + "' needs a value");
        }
        // emplace leaves an existing entry alone and says so, which is how a repeated option is
        // noticed.
        if (!arguments.options.emplace(name, value).second)
            return refuse("option '" + name + "' given twice");
    }
    if (arguments.words.empty())
        return refuse("a command is needed: show, find, list, disable or enable");
    const std::string verb = arguments.words.front();
    const auto option = [&](std::string_view name) -> std::optional<std::string> {
        const auto found = arguments.options.find(name);
        return found == arguments.options.end() ? std::nullopt
                                                : std::optional<std::string>(found->second);
    };
    // Returns the first option given that the command does not take, or an empty string when all
    // fit. --database passes for every command.
    const auto allowed = [&](std::initializer_list<std::string_view> names) {
        for (const auto& [name, value] : arguments.options)
            if (name != "--database" && std::find(names.begin(), names.end(), name) == names.end())
                return name;
        return std::string();
    };
    const std::optional<std::string> operand =
        arguments.words.size() == 2 ? std::optional(arguments.words[1]) : std::nullopt;
    if (arguments.words.size() > 2)
        return refuse("'" + verb + "' takes one operand at most");

    std::string problem;
    std::string pattern;
    std::optional<std::chrono::sys_seconds> since;
    if (verb == "show" || verb == "find" || verb == "enable") {
        problem = allowed(verb == "enable" ? std::initializer_list<std::string_view>{"--reason"}
                                           : std::initializer_list<std::string_view>{});
        if (!problem.empty())
            return refuse("'" + verb + "' takes no " + problem);
        if (!operand)
            return refuse("'" + verb + "' needs a " + (verb == "find" ? "link" : "code"));
        // find is exempt because its operand is a link, not a code.
        if (verb != "find" && !IsShortCode(*operand))
            return refuse("'" + *operand + "' is no short code");
    } else if (verb == "list" || verb == "disable") {
        problem =
            allowed(verb == "list" ? std::initializer_list<std::string_view>{"--host", "--since"}
                                   : std::initializer_list<std::string_view>{"--host", "--reason"});
        if (!problem.empty())
            return refuse("'" + verb + "' takes no " + problem);
        const auto host = option("--host");
        if (verb == "list" && (!host || operand))
            return refuse("'list' needs --host HOST and no operand");
        // Equal means both or neither: a code together with --host is refused just as a bare
        // "disable" is.
        if (verb == "disable" && (host.has_value() == operand.has_value()))
            return refuse("'disable' needs a code or --host HOST, one of them");
        // A missing reason and an empty one, as in "--reason=", are refused alike.
        if (verb == "disable" && option("--reason").value_or("").empty())
            return refuse("'disable' needs --reason TEXT, kept with the change");
        if (operand && !IsShortCode(*operand))
            return refuse("'" + *operand + "' is no short code");
        if (host) {
            pattern = HostPatternOf(*host);
            // "*" can be listed but not disabled, so no single command takes down every link.
            if (pattern.empty() || (verb == "disable" && pattern == "*"))
                return refuse("--host takes a domain name" +
                              std::string(verb == "list" ? " or *" : "") + ", not '" + *host + "'");
        }
        if (const auto day = option("--since")) {
            const auto read = ReadDay(*day);
            if (!read)
                return refuse("--since takes a day as YYYY-MM-DD, not '" + *day + "'");
            // The day becomes its first second in UTC, so links made on that day are included.
            since = std::chrono::sys_seconds(*read);
        }
    } else {
        return refuse("no command '" + verb + "': show, find, list, disable or enable");
    }

    // The command line comes first, then the service's defaults file, then the built-in path. The
    // file is read only when the option is absent.
    std::optional<std::string> given = option("--database");
    if (!given)
        given = PackagedStoreAddress(defaults);
    const std::string address = given.value_or("sqlite:/var/lib/vantrel-share/links.db");
    // The address may hold a password, so the message shows it redacted.
    if (!IsStoreAddress(address))
        return refuse("--database takes sqlite:PATH or a postgresql:// connection string, not '" +
                      RedactedStoreAddress(address) + "'");
    // A command never makes a store: a path mistyped would show an empty one.
    if (IsSqliteAddress(address) && !std::filesystem::exists(address.substr(7))) {
        err << "vantrel-share links: no store at " << address.substr(7) << '\n';
        return LinksStoreFailed;
    }
    // Covers opening as well as the commands themselves, since either may throw StoreError.
    try {
        const auto store = OpenLinkStoreForCommands(address, CommandWait);
        Command command(*store, out, err);
        const std::string reason = option("--reason").value_or("");
        if (verb == "show")
            return command.show(*operand);
        if (verb == "find")
            return command.find(*operand);
        if (verb == "list")
            return command.list(pattern, since);
        if (operand) {
            // Asked first because setDisabled does not tell an unknown code from one already in
            // the wanted state; without this, a mistyped code would be reported as already done.
            if (!store->record(*operand))
                return command.notFound("no code " + *operand);
            return command.change({*operand}, verb == "disable", reason, "the code");
        }
        std::vector<std::string> codes;
        // Codes already disabled are gathered too. Running the command again after a failed step
        // therefore goes over the whole host, changes what is left and counts the rest as already
        // disabled.
        for (const LinkRecord& record : command.under(pattern, std::nullopt))
            codes.push_back(record.code);
        if (codes.empty())
            return command.notFound("no links under " + pattern);
        return command.change(codes, true, reason,
                              std::to_string(codes.size()) + " links under " + pattern);
    } catch (const StoreError& error) {
        err << "vantrel-share links: " << error.what() << '\n';
        return LinksStoreFailed;
    }
}

} // namespace Share
