// SPDX-License-Identifier: MIT
// haystack.cpp: reading a haystack file, the generated text used when
// none is given, and the generated access log of the per-line workloads.
// The generators draw from small vocabularies with a fixed-seed
// splitmix64, so their output depends on nothing but the size asked for.
#include "haystack.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace bench {

// Supplies the benchmark's input text, either read from a file or built in memory. The sentence
// and log generators each start a fresh random_source in the same state and append word by word,
// so one draw more or less, or a changed vocabulary, shifts everything generated after it.
// generate_haystack gets whole sentences from append_sentence and then wraps them into lines
// itself. random_ab keeps its own generator and is untouched by such changes.
bool read_haystack(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    // The interface takes NUL-terminated text, and an engine that finds the end by its NUL would
    // stop early at an embedded one while the others read on.
    if (text.find('\0') != std::string::npos) {
        error = path + " holds a NUL byte";
        return false;
    }
    return true;
}

namespace {

// Every instance begins at the same state, which is what makes the generators repeatable.
struct random_source {
    std::uint64_t state = 0x5eed2026;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    // n must not be 0. The modulo favours small results slightly, which is negligible for the
    // small ranges used here.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // N is deduced from the array, so a list can grow without a count to update, though that
    // changes which words are drawn.
    template <std::size_t N>
    const char* pick(const char* const (&words)[N]) { return words[below(N)]; }
};

const char* const common_words[] = {
    "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as",
    "with", "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but",
    "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each",
    "which", "she", "do", "how", "their", "if", "will", "up", "other", "about", "out", "many", "then",
    "them", "these", "so", "some", "her", "would", "make", "like", "him", "into", "time", "has", "look",
    "two", "more", "write", "go", "see", "number", "no", "way", "could", "people", "my", "than", "first",
    "water", "been", "call", "who", "oil", "its", "now", "find", "long", "down", "day", "did", "get",
    "come", "made", "may", "part", "door", "street", "window", "letter", "case", "matter", "evening",
    "morning", "nothing", "something", "thing", "king", "ring", "spring", "string", "bring", "during",
};
const char* const ing_words[] = {
    "looking", "saying", "going", "coming", "thinking", "asking", "waiting", "standing", "sitting",
    "reading", "writing", "walking", "running", "talking", "listening", "watching", "smoking", "playing",
};
const char* const capitalised[] = {
    "London", "Baker", "Street", "Scotland", "Yard", "Mister", "Doctor", "Lady", "Colonel", "Mary",
    "Henry", "Charles", "Victoria", "Station", "Square", "Thames", "Lord", "Captain", "James", "Violet",
};
const char* const names[] = {
    "Sherlock Holmes", "John Watson", "Irene Adler", "Inspector Lestrade", "Professor Moriarty",
};
const char* const mail_users[] = {"holmes", "j.watson", "irene_adler", "lestrade+yard", "moriarty-1891"};
const char* const mail_hosts[] = {"example.com", "mail.baker-street.org", "yard.police.uk", "post.net"};

// One sentence of a few clauses, ended by ". ", "? " or "! ".
void append_sentence(random_source& random, std::string& out) {
    // Gives 6 to 17 words.
    std::size_t words = 6 + random.below(12);
    for (std::size_t i = 0; i < words; ++i) {
        std::size_t kind = random.below(100);
        std::string word;
        // The limits are cumulative percentages of one draw: 3 names, 8 "-ing" words, 6
        // capitalised, 1 mail address, 1 date, 2 numbers, and 79 common words. A kind of 17 fails
        // "< 17" and passes "< 18", so it makes an address.
        if (kind < 3) word = random.pick(names);
        else if (kind < 11) word = random.pick(ing_words);
        else if (kind < 17) word = random.pick(capitalised);
        else if (kind < 18) word = std::string(random.pick(mail_users)) + "@" + random.pick(mail_hosts);
        else if (kind < 19) {
            // Dates look like 3/7/1895 or 3/7/95, the century being present about half the time.
            word = std::to_string(1 + random.below(12)) + "/" + std::to_string(1 + random.below(28)) + "/" +
                   (random.below(2) ? "18" : "") + std::to_string(10 + random.below(90));
        } else if (kind < 21) word = std::to_string(random.below(100000));
        else word = random.pick(common_words);
        // Only a lower-case letter is raised, so digits and names pass unchanged; an address in
        // first place becomes "Holmes@...".
        if (i == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
        out += word;
        if (i + 1 < words) out += random.below(9) == 0 ? ", " : " ";
    }
    // Repeating ". " weights the choice to three in five. The trailing space separates sentences
    // and gives the line breaking a place to cut.
    static const char* const ends[] = {". ", ". ", ". ", "? ", "! "};
    out += random.pick(ends);
}

const char* const log_paths[] = {
    "/", "/index.html", "/img/logo.png", "/css/site.css", "/js/app.js", "/api/v1/items", "/api/v1/users",
    "/blog/2026/12/winter-notes", "/search?q=lamp&page=2", "/favicon.ico", "/docs/install.html", "/feed.xml",
};
const char* const log_agents[] = {
    "Mozilla/5.0 (X11; Linux x86_64)", "curl/8.5.0", "Wget/1.21", "Mozilla/5.0 (Windows NT 10.0; Win64)",
    "probe/2.1 (+https://example.org/probe)",
};
const char* const log_months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Pads to two digits and keeps only the last two: 7 gives "07", 123 gives "23". The braces matter,
// as parentheses would select the constructor taking a count and a character.
std::string two_digits(std::size_t n) {
    return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

}  // namespace

std::string generate_access_log(std::size_t lines) {
    random_source random;
    std::string out;
    // An estimate per line that only saves reallocations; longer lines still fit.
    out.reserve(lines * 112);
    for (std::size_t i = 0; i < lines; ++i) {
        out += std::to_string(10 + random.below(240)) + "." + std::to_string(random.below(256)) + "." +
               std::to_string(random.below(256)) + "." + std::to_string(1 + random.below(254));
        out += random.below(20) == 0 ? " - frank [" : " - - [";
        // Days stop at 28, so the date is valid in any month.
        out += two_digits(1 + random.below(28)) + "/" + random.pick(log_months) + "/2026:" +
               two_digits(random.below(24)) + ":" + two_digits(random.below(60)) + ":" + two_digits(random.below(60)) +
               " +0000] \"";
        out += random.below(10) == 0 ? "POST " : "GET ";
        out += random.pick(log_paths);
        out += random.below(4) == 0 ? " HTTP/1.0\" " : " HTTP/1.1\" ";
        const std::size_t kind = random.below(100);
        // One draw picks the status: 2 percent 500 or 503, 10 percent 404, 18 percent 304, and the
        // remaining 70 percent 200.
        out += kind < 2 ? (random.below(2) == 0 ? "500" : "503") : kind < 12 ? "404" : kind < 30 ? "304" : "200";
        out += ' ';
        out += random.below(15) == 0 ? std::string("-") : std::to_string(random.below(60000));
        out += " \"-\" \"";
        out += random.pick(log_agents);
        out += "\"\n";
    }
    return out;
}

std::string generate_haystack(std::size_t size) {
    random_source random;
    std::string out;
    out.reserve(size + 256);
    std::string sentence;
    std::size_t column = 0;
    bool walsall_placed = false;
    // The size is checked between sentences, so the text is never cut and usually runs somewhat
    // past `size`; a size of 0 gives an empty string.
    while (out.size() < size) {
        sentence.clear();
        append_sentence(random, sentence);
        // Plants a word found in no vocabulary at most once, near the end: for a size of 1000000,
        // at the first sentence starting at 950000 or later. With a small size, one sentence can
        // jump over that last twentieth and the word is then absent.
        if (!walsall_placed && out.size() >= size - size / 20) {
            sentence = "They took the train to Walsall that night. ";
            walsall_placed = true;
        }
        // Break lines at spaces, so that no word is cut.
        for (std::size_t start = 0; start < sentence.size();) {
            // A piece is a word with its trailing space. A two-word name is two pieces, so a
            // newline can fall inside it.
            std::size_t space = sentence.find(' ', start);
            std::size_t end = space == std::string::npos ? sentence.size() : space + 1;
            if (column + (end - start) > 80) {
                // Turning the previous space into the newline keeps the length unchanged. At
                // column 76, the six bytes of "train " would reach 82, so the break comes first.
                if (!out.empty() && out.back() == ' ') out.back() = '\n';
                else out += '\n';
                column = 0;
            }
            out.append(sentence, start, end - start);
            column += end - start;
            start = end;
        }
        // About one sentence in eight ends a paragraph, and the column restarts with the new line.
        if (random.below(8) == 0) {
            out += "\n\n";
            column = 0;
        }
    }
    return out;
}

std::string random_ab(std::size_t length) {
    std::string text(length, 'a');
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& c : text) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Takes bit 33 because the low bits of a linear congruential generator modulo 2^64 repeat
        // quickly; the lowest merely alternates.
        c = (state >> 33 & 1) != 0 ? 'a' : 'b';
    }
    return text;
}

}  // namespace bench
