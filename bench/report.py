#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns regexp_bench's JSON results into the ratio table and the chart.

    report.py [--out DIR] RESULTS.json [RESULTS.json ...]

Each results file is one run of regexp_bench on one haystack.  A workload
is taken from the file of the haystack it is meant for (PREFERRED_HAYSTACK),
or else from the first file that has it.  Writes DIR/benchmark.md (the
ratio table: this library's time over each peer's, so above 1 means this
library is slower; the refusals and crashes; the compiled sizes; the
machine and the date) and DIR/benchmark.svg (the ratios as a chart).
matplotlib comes from Debian's python3-matplotlib; when the running Python
cannot import it, the script runs itself again with /usr/bin/python3.
"""

import argparse
import json
import os
import sys

try:
    import matplotlib
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("report.py: needs matplotlib: apt-get install python3-matplotlib")
matplotlib.use("Agg")
matplotlib.rcParams["svg.fonttype"] = "none"  # text stays text
matplotlib.rcParams["svg.hashsalt"] = "regexp-bench"  # the same results give the same file
import matplotlib.pyplot as plt  # noqa: E402

OURS = "regexp"
OURS_RANGE = "regexp-range"  # the same library given the subject's length, as the peers are
# The workloads whose match ends at the subject's end, also shown searched as a range.
AT_THE_END = ("w30", "w31")
PEERS = ["pcre2", "pcre2-jit", "re2", "rust-regex", "boost", "std-regex", "posix"]
PEER_TITLES = {"posix": "posix (leftmost-longest)"}

# Workload id -> what the table calls it.
TITLES = {
    "w01_literal": "1. `Sherlock Holmes`",
    "w02_names": "2. five names, alternated",
    "w03_ing": "3. `[a-zA-Z]+ing`",
    "w04_pairs": "4. `([A-Z][a-z]+) ([A-Z][a-z]+)`, groups read",
    "w05_mail": "5. mail address",
    "w06_date": "6. date",
    "w07_late": "7. `zzzq|Walsall`, one search",
    "w08_absent": "8. nine digits then x, one search",
    "w09_exp_a20": "9. `(a|aa)*c`, a×20",
    "w09_exp_a20bc": "9. `(a|aa)*c`, a×20 bc",
    "w09_exp_a24": "9. `(a|aa)*c`, a×24",
    "w09_exp_a24bc": "9. `(a|aa)*c`, a×24 bc",
    "w09_exp_a28": "9. `(a|aa)*c`, a×28",
    "w09_exp_a28bc": "9. `(a|aa)*c`, a×28 bc",
    "w09_exp_a1e4bc": "9. `(a|aa)*c`, a×10^4 bc",
    "w09_exp_a1e5bc": "9. `(a|aa)*c`, a×10^5 bc",
    "w09_exp_a1e6bc": "9. `(a|aa)*c`, a×10^6 bc",
    "w10_deep_1e4": "10. `(ab)*c`, 10^4 ab",
    "w10_deep_1e5": "10. `(ab)*c`, 10^5 ab",
    "w10_deep_1e6": "10. `(ab)*c`, 10^6 ab",
    "w12_runs_dot_a_star_b_100k": "12. `.a*b`, a×100k",
    "w12_runs_dot_a_star_b_200k": "12. `.a*b`, a×200k",
    "w12_runs_x_dot_star_y_100k": "12. `x.*y`, x×100k",
    "w12_runs_x_dot_star_y_200k": "12. `x.*y`, x×200k",
    "w12_runs_angle_dot_star_100k": "12. `<.*>`, <×100k",
    "w12_runs_angle_dot_star_200k": "12. `<.*>`, <×200k",
    "w12_runs_x_not_y_star_y_100k": "12. `x[^y]*y`, x×100k",
    "w12_runs_x_not_y_star_y_200k": "12. `x[^y]*y`, x×200k",
    "w12_runs_a_star_b_or_a_100k": "12. `(a*b|a)*c`, a×100k c",
    "w12_runs_a_star_b_or_a_200k": "12. `(a*b|a)*c`, a×200k c",
    "w30_end_x_dot_star_y_1e4": "30. `x.*y`, x a×10^4 y",
    "w30_end_x_dot_star_y_1e5": "30. `x.*y`, x a×10^5 y",
    "w30_end_x_dot_star_y_1e6": "30. `x.*y`, x a×10^6 y",
    "w30_end_angle_dot_star_1e4": "30. `<.*>`, < a×10^4 >",
    "w30_end_angle_dot_star_1e5": "30. `<.*>`, < a×10^5 >",
    "w30_end_angle_dot_star_1e6": "30. `<.*>`, < a×10^6 >",
    "w30_end_four_fields_1e4": "30. `^(.*),(.*),(.*),(.*)$`, a×10^4 ,b,c,d",
    "w30_end_four_fields_1e5": "30. `^(.*),(.*),(.*),(.*)$`, a×10^5 ,b,c,d",
    "w30_end_four_fields_1e6": "30. `^(.*),(.*),(.*),(.*)$`, a×10^6 ,b,c,d",
    "w30_end_x_star_1e4": "30. `x*$`, a×10^4",
    "w30_end_x_star_1e5": "30. `x*$`, a×10^5",
    "w30_end_x_star_1e6": "30. `x*$`, a×10^6",
    "w31_all_x_star_end": "31. `x*$`, every match",
    "w11_compile_pairs": "11. compile pattern 4",
    "w11_compile_mail": "11. compile pattern 5",
    "w13_round_robin": "13. 64 patterns like `[Tt]he [a-z]+` searched in turn",
    "w18_lines_parse": "18. an access log parsed line by line, six groups and `^`",
    "w18_lines_filter": "18. an access log filtered line by line, no groups",
    "w18_lines_rare": "18. an access log filtered line by line, few lines pass",
    "w14_words_100": "14. find-all of 100 frequent words, alternated",
    "w14_words_300": "14. find-all of 300 frequent words, alternated",
    "w14_words_1000": "14. find-all of 1000 frequent words, alternated",
    "w14_absent_words_100": "14. 100 absent words, one search",
    "w14_absent_words_300": "14. 300 absent words, one search",
    "w14_absent_words_1000": "14. 1000 absent words, one search",
    "w14_star_words_300": "14. 300 words in a starred group then `!`, 64 KiB",
    "w14_star_words_1000": "14. 1000 words in a starred group then `!`, 64 KiB",
    "w14_prefix_words_300": "14. 300 words then `[0-9]+`, 64 KiB",
    "w14_prefix_words_1000": "14. 1000 words then `[0-9]+`, 64 KiB",
    "w15_in_turn_8": "15. 8 patterns searched in turn",
    "w15_in_turn_64": "15. 64 patterns searched in turn",
    "w15_in_turn_65": "15. 65 patterns searched in turn",
    "w15_in_turn_1000": "15. 1000 patterns searched in turn",
    "w16_compile_choice_750": "16. compile a choice of 750 alternatives",
    "w16_compile_choice_1500": "16. compile a choice of 1500 alternatives",
    "w16_compile_choice_3000": "16. compile a choice of 3000 alternatives",
    "w17_set_100": "17. which of a set of 100 patterns match",
    "w17_set_1000": "17. which of a set of 1000 patterns match",
    "w19_ab_shape_1mib": "19. `(a|b)*a[ab]{12}[cd]`, 1 MiB of a/b",
    "w19_ab_shape_4mib": "19. `(a|b)*a[ab]{12}[cd]`, 4 MiB of a/b",
    "w19_ab_shape_64mib": "19. `(a|b)*a[ab]{12}[cd]`, 64 MiB of a/b",
    "w20_whole_a_star_b_or_a": "20. `(a*b|a)*c`, whole match only, 12.8 MB",
    "w20_whole_a_or_ab": "20. `(a|ab)*(c|bcd)`, whole match only, 12.8 MB",
    "w20_whole_a_or_b": "20. `(a|b)*`, whole match only, 12.8 MB",
    "w21_first_search_literal_32000": "21. first search of a 32,000-byte literal",
    "w22_a_then_16_ab_4m": "22. find-all of `a[ab]{16}`, 4 MiB of a/b",
}
PREFERRED_HAYSTACK = {
    "w01_literal": "en-sampled.txt",
    "w02_names": "en-sampled.txt",
    "w03_ing": "en-sampled.txt",
    "w04_pairs": "sherlock.txt",
    "w05_mail": "en-sampled.txt",
    "w06_date": "en-sampled.txt",
    "w07_late": "sherlock.txt",
    "w08_absent": "en-sampled.txt",
    "w13_round_robin": "sherlock.txt",
    "b_memchr": "en-sampled.txt",
    "b_memmem": "en-sampled.txt",
    "b_file64": "en-sampled.txt",
}
HAYSTACK_FREE = ("w09", "w10", "w11", "w12", "w16", "w18", "w19", "w20", "w21", "w22", "w30")
GROWTH = ("w09", "w10", "w12", "w19")  # shown as times, to show how each engine grows
TO_MICROSECONDS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def load(paths):
    """workload -> engine -> benchmark entry, and haystack -> context."""
    runs = []
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        runs.append((data["context"], data["benchmarks"]))
    chosen = {}
    for context, benchmarks in runs:
        haystack = context.get("haystack", "generated")
        for entry in benchmarks:
            if entry.get("run_type", "iteration") != "iteration" and entry.get("aggregate_name") != "median":
                continue
            workload, _, engine = entry["run_name"].partition("/")
            preferred = PREFERRED_HAYSTACK.get(workload)
            # The median of repetitions, where there are some, over a single run.
            rank = (0 if preferred is None or preferred == haystack else 1,
                    0 if entry.get("aggregate_name") == "median" else 1)
            key = (workload, engine)
            if key not in chosen or rank < chosen[key][0]:
                chosen[key] = (rank, haystack, entry)
    table = {}
    for (workload, engine), (_, haystack, entry) in chosen.items():
        entry = dict(entry)
        entry["haystack"] = haystack
        table.setdefault(workload, {})[engine] = entry
    return table, [context for context, _ in runs]


def micros(entry):
    if entry is None or entry.get("error_occurred"):
        return None
    return entry["real_time"] * TO_MICROSECONDS[entry["time_unit"]]


def refusal(entry):
    message = entry.get("error_message", "")
    for word in ("crashed", "refused", "timed out", "not reported"):
        if message.startswith(word):
            return word
    return "failed"


def format_time(us):
    if us >= 1e6:
        return "%.2f s" % (us / 1e6)
    if us >= 1e3:
        return "%.2f ms" % (us / 1e3)
    if us >= 1:
        return "%.1f µs" % us
    return "%.0f ns" % (us * 1e3)


def ratio_cell(ours, peer_entry):
    if peer_entry is None:
        return "—"
    peer = micros(peer_entry)
    if peer is None:
        return refusal(peer_entry)
    if ours is None:
        return "—"
    return format_ratio(ours / peer)


def format_ratio(r):
    """Two significant digits at least, never in exponent form."""
    if r >= 10:
        return "%.0f" % r
    if r >= 1:
        return "%.1f" % r
    digits = 2
    while r < 10 ** -(digits - 1) and digits < 9:
        digits += 1
    return "%.*f" % (digits, r)


def cell_text(text):
    """A table cell: its vertical bars quoted so they do not split the row."""
    return text.replace("|", "\\|")


def size_text(entry):
    if entry is None or entry.get("error_occurred"):
        return "—"
    return entry.get("label", "—").replace("leftmost-longest; ", "")


def markdown(table, contexts, peers):
    lines = []
    header = ["workload", "haystack", "regexp time"] + [PEER_TITLES.get(p, p) for p in peers]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "|".join(["---"] * 2 + ["---:"] * (len(header) - 2)) + "|")
    for workload, title in TITLES.items():
        row = table.get(workload)
        if not row or workload.startswith(GROWTH):
            continue
        ours_entry = row.get(OURS)
        ours = micros(ours_entry)
        haystack = "—" if workload.startswith(HAYSTACK_FREE) else ours_entry["haystack"] if ours_entry else "?"
        ours_text = format_time(ours) if ours is not None else refusal(ours_entry or {})
        cells = [cell_text(title), haystack, ours_text] + [ratio_cell(ours, row.get(p)) for p in peers]
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("")
    lines.append("Each cell is this library's time divided by the peer's: above 1 this library is slower, below 1 faster. "
                 "Counting workloads (1 to 6) search again from the end of each match; 7 and 8 are one search; "
                 "13 is one search with each of 64 patterns, compiled beforehand, in turn in one thread. "
                 "Every leftmost-first engine found the same matches as this library on every workload shown with "
                 "figures (the benchmark refuses to time a workload where they differ); posix is leftmost-longest.")
    lines.append("")

    growth = [w for w in TITLES if w.startswith(GROWTH) and w in table]
    if growth:
        lines.append("How the time of one search grows on the exponential (9), the deep (10) and the rescanned "
                     "runs (12) workloads:")
        lines.append("")
        lines.append("| workload | " + " | ".join([OURS] + [PEER_TITLES.get(p, p) for p in peers]) + " |")
        lines.append("|---|" + "---:|" * (len(peers) + 1))
        for workload in growth:
            cells = []
            for engine in [OURS] + peers:
                entry = table[workload].get(engine)
                t = micros(entry)
                cells.append("—" if entry is None else format_time(t) if t is not None else refusal(entry))
            lines.append("| " + cell_text(TITLES[workload]) + " | " + " | ".join(cells) + " |")
        lines.append("")
        lines.append("Without the final bc the subject lacks the c every match needs, which the engines that "
                     "look for a required byte first rule out at once.")
        lines.append("")

    at_end = [w for w in TITLES if w.startswith(AT_THE_END) and table.get(w, {}).get(OURS_RANGE)]
    if at_end:
        lines.append("Workloads 30 and 31 searched as a range (`regexec_range_r`), given the subject's length as "
                     "the peers are: a NUL-terminated search must first read the whole subject to find its end.")
        lines.append("")
        lines.append("| workload | as a range | NUL-terminated | " + " | ".join(PEER_TITLES.get(p, p) for p in peers) + " |")
        lines.append("|---|---:|---:|" + "---:|" * len(peers))
        for workload in at_end:
            row = table[workload]
            ranged = micros(row.get(OURS_RANGE))
            nul = micros(row.get(OURS))
            cells = [cell_text(TITLES[workload]), format_time(ranged) if ranged is not None else refusal(row[OURS_RANGE]),
                     format_time(nul) if nul is not None else "—"] + [ratio_cell(ranged, row.get(p)) for p in peers]
            lines.append("| " + " | ".join(cells) + " |")
        lines.append("")
        lines.append("The peers' columns are the range search's time divided by the peer's.")
        lines.append("")

    baselines = [("b_memchr", "`memchr` for an absent byte"), ("b_memmem", "`memmem` counting workload 1")]
    if any(table.get(b, {}).get("libc") for b, _ in baselines):
        lines.append("| baseline | haystack | time | regexp on workload 1 / this |")
        lines.append("|---|---|---:|---:|")
        ours_literal = micros(table.get("w01_literal", {}).get(OURS))
        for workload, title in baselines:
            entry = table.get(workload, {}).get("libc")
            t = micros(entry)
            if t is None:
                continue
            ratio = "%.1f" % (ours_literal / t) if ours_literal else "—"
            lines.append("| %s | %s | %s | %s |" % (title, entry["haystack"], format_time(t), ratio))
        lines.append("")

    files = table.get("b_file64", {})
    if files.get("range") or files.get("copy"):
        lines.append("| workload 1 over a 64 MiB mapped file | time | private memory added |")
        lines.append("|---|---:|---:|")
        for engine, title in [("range", "searched as a range (`regexec_range_next`), no copy"),
                              ("copy", "copied into a NUL-terminated buffer, then `regexec_next`")]:
            entry = files.get(engine)
            t = micros(entry)
            if t is None:
                continue
            lines.append("| %s | %s | %.1f MiB |" % (title, format_time(t), entry.get("private_mib", 0.0)))
        lines.append("")

    # One line per engine and message, with the workloads it came on.
    grouped = {}
    for workload, title in TITLES.items():
        for engine in [OURS] + peers:
            entry = table.get(workload, {}).get(engine)
            if entry is not None and entry.get("error_occurred"):
                message = entry.get("error_message", "")
                bare = message.split(" (after ")[0]
                grouped.setdefault((engine, bare), []).append(TITLES[workload].split(",", 1)[-1].strip())
    notes = ["- %s: %s, on %s" % (engine, cell_text(message), "; ".join(where))
             for (engine, message), where in grouped.items()]
    if notes:
        lines.append("Refusals and crashes (the deep workload runs in a child process first):")
        lines.append("")
        lines.extend(notes)
        lines.append("")

    sizes = []
    for workload in ("w11_compile_pairs", "w11_compile_mail"):
        cells = [size_text(table.get(workload, {}).get(engine)) for engine in [OURS] + peers]
        sizes.append("| %s | %s |" % (TITLES[workload].replace("compile", "compiled size of"), " | ".join(cells)))
    if any(table.get(w) for w in ("w11_compile_pairs", "w11_compile_mail")):
        lines.append("| compiled size | " + " | ".join([OURS] + peers) + " |")
        lines.append("|---|" + "---:|" * (len(peers) + 1))
        lines.extend(sizes)
        lines.append("")

    context = contexts[0] if contexts else {}
    load = context.get("load_avg") or [float("nan")]
    lines.append("Measured on %s at commit %s, on %s CPUs (`nproc`) of model \"%s\" (`/proc/cpuinfo`), "
                 "load average %.1f when the run began." % (
                     context.get("date", "?")[:10], context.get("commit", "?"), context.get("num_cpus", "?"),
                     context.get("cpu_model", "?"), load[0]))
    return "\n".join(lines) + "\n"


def chart(table, peers, path):
    rows = [w for w in TITLES
            if w in table and not w.startswith(GROWTH) and micros(table[w].get(OURS)) is not None]
    fig, ax = plt.subplots(figsize=(10, 0.55 * len(rows) + 1.5))
    height = 0.8 / len(peers)
    for i, peer in enumerate(peers):
        ys, values = [], []
        for j, workload in enumerate(rows):
            peer_time = micros(table[workload].get(peer))
            if peer_time:
                ys.append(j + i * height)
                values.append(micros(table[workload][OURS]) / peer_time)
        # Each bar runs from 1 to the ratio, so slower and faster point opposite ways.
        ax.barh(ys, [v - 1 for v in values], height=height, label=PEER_TITLES.get(peer, peer), left=1)
    ax.set_xscale("log")
    ax.axvline(1, color="black", linewidth=0.8)
    ax.set_yticks([j + 0.4 - height / 2 for j in range(len(rows))])
    ax.set_yticklabels([TITLES[w].replace("`", "") for w in rows], fontsize=8)
    ax.invert_yaxis()
    ax.set_xlabel("this library's time / peer's time (log scale; right of 1: this library is slower)")
    ax.set_title("regexp against its peers, workload by workload")
    ax.legend(fontsize=8, loc="lower right")
    ax.grid(axis="x", which="both", linewidth=0.3)
    fig.tight_layout()
    fig.savefig(path, metadata={"Date": None})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="+")
    parser.add_argument("--out", default="docs")
    args = parser.parse_args()
    table, contexts = load(args.results)
    present = {engine for row in table.values() for engine in row}
    peers = [p for p in PEERS if p in present]
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "benchmark.md"), "w") as f:
        f.write(markdown(table, contexts, peers))
    chart(table, peers, os.path.join(args.out, "benchmark.svg"))
    print("wrote %s and %s" % (os.path.join(args.out, "benchmark.md"), os.path.join(args.out, "benchmark.svg")))


if __name__ == "__main__":
    main()
