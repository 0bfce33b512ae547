"""The TOML texts that every entry reads: nesting of any depth on a small thread stack,
and the parser's messages about repeated keys."""
import json
import subprocess
import sys

import pytest

from sorrelvex import attribute, attribute_mcap, doctor

from test_attribute import CONFIG
from test_mcap import mapping

LIMIT = 128
TOO_DEEP = "\nnesting is too deep: more than 128 levels of tables, arrays and keys"

# Each entry with the text it reads: (entry, the text's argument, the message's prefix).
ENTRIES = [
    ("attribute", "config", "invalid config: config does not parse or match the schema at `.`: "),
    ("doctor", "mapping", "invalid mapping: "),
    ("attribute_mcap", "config", "invalid config: config does not parse or match the schema at `.`: "),
    ("attribute_mcap", "mapping", "invalid mapping: "),
]

# A document whose deepest value sits `d` levels down, and the line and column at which
# one a level deeper than the limit fails.
SHAPES = {
    "dotted_key": (lambda d: "a." * (d - 1) + "a = 1\n", 1, 257),
    "table_header": (lambda d: "[" + "a." * (d - 1) + "a]\n", 1, 258),
    "array_of_tables_header": (lambda d: "[[" + "a." * (d - 2) + "a]]\n", 1, 1),
    "inline_tables": (lambda d: "x = " + "{a = " * (d - 1) + "1" + "}" * (d - 1) + "\n", 1, 641),
    "arrays": (lambda d: "x = " + "[" * (d - 1) + "1" + "]" * (d - 1) + "\n", 1, 132),
    "dotted_key_in_inline_table": (lambda d: "x = { " + "a." * (d - 2) + "a = 1 }\n", 1, 261),
    "mixed": (lambda d: "[" + "a." * 39 + "a]\n" + "b." * 39 + "b = " + "[{c = " * ((d - 80) // 2)
              + ("[1]" if (d - 80) % 2 else "1") + "}]" * ((d - 80) // 2) + "\n", 2, 227),
}

# Runs each call in a thread whose stack is 256 KiB and prints, per call, "ok" or the
# ValueError's text. A crash ends the child, not the test run.
CHILD = """
import json, sys, threading
import sorrelvex
calls = json.loads(sys.stdin.read())
threading.stack_size(256 * 1024)
results = []
def run(entry, config, mapping):
    try:
        if entry == "attribute":
            sorrelvex.attribute(config, [], [])
        elif entry == "doctor":
            sorrelvex.doctor(b"", mapping)
        else:
            sorrelvex.attribute_mcap(config, b"", mapping)
        results.append("ok")
    except ValueError as error:
        results.append(str(error))
for call in calls:
    thread = threading.Thread(target=run, args=call)
    thread.start()
    thread.join()
print(json.dumps(results))
"""


def in_small_stacks(calls):
    """The outcome of each (entry, config, mapping) call, run in a child process."""
    child = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(calls), capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    return json.loads(child.stdout)


@pytest.mark.parametrize("shape", SHAPES)
def test_nesting_of_any_depth_on_a_small_stack(shape):
    build, line, column = SHAPES[shape]
    depths = [LIMIT, LIMIT + 1, 100_000]
    calls = []
    for entry, argument, _ in ENTRIES:
        for depth in depths:
            text = build(depth)
            calls.append([entry, text if argument == "config" else CONFIG,
                          text if argument == "mapping" else mapping()])
    results = iter(in_small_stacks(calls))
    for entry, argument, prefix in ENTRIES:
        at_limit, past_limit, far_past = next(results), next(results), next(results)
        assert not at_limit.endswith(TOO_DEEP), (entry, argument, at_limit[:300])
        for result in (past_limit, far_past):
            assert result.startswith(f"{prefix}TOML parse error at line {line}, column "), result[:300]
            assert result.endswith(TOO_DEEP), result[-300:]
        assert past_limit.startswith(f"{prefix}TOML parse error at line {line}, column {column}\n"), past_limit[:300]


def test_repeated_quoted_header_names_the_key_as_written():
    config = CONFIG + '[embodiments."arm"]\naction_space = "discrete"\n'
    with pytest.raises(ValueError) as raised:
        attribute(config, [], [])
    assert str(raised.value) == (
        "invalid config: config does not parse or match the schema at `.`: "
        "TOML parse error at line 12, column 1\n"
        "   |\n"
        '12 | [embodiments."arm"]\n'
        "   | ^^^^^^^^^^^^^^^^^^^\n"
        "Error while parsing table header: cannot redefine existing table 'embodiments.\"arm\"'")


@pytest.mark.parametrize("call", [lambda text: doctor(b"", text), lambda text: attribute_mcap(CONFIG, b"", text)])
def test_header_extending_an_inline_table_is_placed_at_the_header(call):
    text = 'clock = { source = "log_time" }\n\n\n[clock.extra]\n' + mapping()
    with pytest.raises(ValueError) as raised:
        call(text)
    assert str(raised.value) == (
        "invalid mapping: TOML parse error at line 4, column 1\n"
        "  |\n"
        "4 | [clock.extra]\n"
        "  | ^^^^^^^^^^^^^\n"
        "Error while parsing table header: cannot insert 'clock.extra' into existing inline table")
