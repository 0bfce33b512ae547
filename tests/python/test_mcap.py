import io
import json
import random
import struct
import subprocess
import sys
import zlib

import lz4.frame
import pytest
import zstandard
from mcap.writer import CompressionType, Writer

from sorrelvex import attribute, attribute_mcap, doctor, fit_calibrator

from test_attribute import CONFIG, MS

BOOT = "00000000-0000-0000-0000-0000000000b0"
EPISODE = "01890000-0000-7000-8000-0000000000e1"
U64_MAX = 2**64 - 1

WRITERS = {
    "zstd": {"compression": CompressionType.ZSTD, "chunk_size": 512},
    "lz4": {"compression": CompressionType.LZ4, "chunk_size": 512},
    "uncompressed-chunks": {"compression": CompressionType.NONE, "chunk_size": 512},
    "unchunked": {"use_chunking": False},
}


def record(messages, writer="zstd"):
    """An MCAP recording of `messages`, (topic, log_time, publish_time) in file order."""
    out = io.BytesIO()
    w = Writer(out, **WRITERS[writer])
    w.start(profile="", library="sorrelvex tests")
    schema = w.register_schema("S", "jsonschema", b"{}")
    channels = {}
    for topic, log_time, publish_time in messages:
        if topic not in channels:
            channels[topic] = w.register_channel(topic, "json", schema)
        w.add_message(channels[topic], log_time=log_time, data=b"{}", publish_time=publish_time)
    w.finish()
    return out.getvalue()


def mapping(decisions=("/cmd",), outcomes=(("/estop", "e_stop"),), source="log_time", **identity):
    fields = {"tenant_id": "acme", "robot_id": "r1", "boot_id": BOOT, "episode_id": EPISODE,
              "embodiment": "arm", "policy_version": "p1", "task_id": "pick", **identity}
    lines = [f'{key} = "{value}"' for key, value in fields.items()]
    lines.append(f'clock = {{ source = "{source}" }}')
    lines += [f'[[decisions]]\ntopic = "{topic}"' for topic in decisions]
    lines += [f'[[outcomes]]\ntopic = "{topic}"\noutcome_kind = "{kind}"' for topic, kind in outcomes]
    return "\n".join(lines) + "\n"


# ---- attribute_mcap ---------------------------------------------------------------------

KINDS = {"/takeover": "teleop_takeover", "/estop": "e_stop", "/collision": "collision",
         "/downstream": "downstream_failure", "/hb": "heartbeat"}


def scenario(seed):
    """Decisions stored out of time order, outcomes of every kind, heartbeats covering
    part of the run, and an unmapped topic; publish times drift from log times."""
    rng = random.Random(seed)
    messages = [("/cmd", rng.randrange(0, 30_000) * MS, 0) for _ in range(40)]
    messages += [(rng.choice(list(KINDS)[:4]), rng.randrange(0, 32_000) * MS, 0) for _ in range(12)]
    messages += [("/hb", t * 100 * MS, 0) for t in range(50, 150)]
    messages += [("/camera", t * MS, 0) for t in range(0, 30_000, 3_000)]
    rng.shuffle(messages)
    return [(topic, log, max(0, log + rng.randrange(-50, 50) * MS)) for topic, log, _ in messages]


def as_dicts(messages, source):
    """What attribute takes for the same recording: rollouts in time order, outcomes in
    file order, ids increasing as the import mints them."""
    at = 2 if source == "publish_time" else 1
    stamps = sorted(m[at] for m in messages if m[0] == "/cmd")
    rollouts = [{"rollout_id": f"01890000-0000-7000-8000-{n:012x}", "tenant_id": "acme", "robot_id": "r1",
                 "boot_id": BOOT, "mono_ns": stamp, "wall_ns": 0, "episode_id": EPISODE, "step_index": n,
                 "policy_version": "p1", "embodiment": "arm", "task_id": "pick"}
                for n, stamp in enumerate(stamps)]
    outcomes = [{"outcome_id": f"01890000-0000-7000-8000-{0xc000 + n:012x}", "tenant_id": "acme",
                 "robot_id": "r1", "boot_id": BOOT, "mono_ns": m[at], "wall_ns": 0, "outcome_kind": KINDS[m[0]]}
                for n, m in enumerate(m for m in messages if m[0] in KINDS)]
    return rollouts, outcomes


def comparable(report):
    """The report with every freshly minted id replaced by its rank among the ids of its
    kind that the report shows (ids are minted in increasing order)."""
    def ranks(ids):
        return {id_: rank for rank, id_ in enumerate(sorted(set(ids) - {None}))}
    targets = ranks(fb["target_id"] for fb in report["feedbacks"])
    sources = ranks([fb["source_outcome_id"] for fb in report["feedbacks"]]
                    + [s["outcome_id"] for s in report["skipped"]])
    minted = {"feedback_id", "dedup_key", "contributing_set_id"}
    feedbacks = [{**{k: v for k, v in fb.items() if k not in minted},
                  "target_id": targets[fb["target_id"]], "source_outcome_id": sources.get(fb["source_outcome_id"])}
                 for fb in report["feedbacks"]]
    skipped = [{**s, "outcome_id": sources[s["outcome_id"]]} for s in report["skipped"]]
    return feedbacks, skipped


@pytest.mark.parametrize("writer", list(WRITERS))
@pytest.mark.parametrize("source", ["log_time", "publish_time"])
def test_attributes_a_recording_as_attribute_does_its_records(writer, source):
    messages = scenario(seed=len(writer))
    data = record(messages, writer)
    topics = mapping(outcomes=[(topic, kind) for topic, kind in KINDS.items()], source=source)
    rollouts, outcomes = as_dicts(messages, source)
    options = {"heartbeat_period_ns": 150 * MS, "join_version": "j-9", "absence_metric_name": "quiet"}
    got = attribute_mcap(CONFIG, data, topics, **options)
    want = attribute(CONFIG, rollouts, outcomes, **options)
    assert comparable(got) == comparable(want)
    methods = {fb["join_method"] for fb in got["feedbacks"]}
    assert {"temporal", "synthetic_absence"} <= methods
    assert {fb["outcome_ts_ns"] for fb in got["feedbacks"] if fb["join_method"] == "temporal"} == {0}
    assert "heartbeat" not in {s["outcome_kind"] for s in got["skipped"]}


def test_calibrator_applies_as_in_attribute():
    data = record([("/cmd", 10_000 * MS, 0), ("/estop", 10_500 * MS, 0)])
    plain = attribute_mcap(CONFIG, data, mapping())["feedbacks"]
    calibrated = attribute_mcap(CONFIG, data, mapping(), calibrator=fit_calibrator([], []))["feedbacks"]
    assert [fb["calibration_version"] for fb in plain] == ["calib-v1"]
    assert [fb["calibration_version"] for fb in calibrated] == ["fitted-v1"]


@pytest.mark.parametrize("messages, skipped", [
    # Only unmapped topics: nothing at all.
    ([("/camera", 5, 5), ("/lidar", 6, 6)], []),
    # Outcomes but no decisions: every non-heartbeat outcome is skipped.
    ([("/estop", 5 * MS, 0), ("/hb", 6 * MS, 0), ("/estop", 1 * MS, 0)],
     ["no_candidate_in_window", "no_candidate_in_window"]),
])
def test_recordings_with_nothing_to_bind(messages, skipped):
    report = attribute_mcap(CONFIG, record(messages), mapping(decisions=(), outcomes=[("/estop", "e_stop"),
                                                                                       ("/hb", "heartbeat")]))
    assert report["feedbacks"] == []
    assert [s["reason"] for s in report["skipped"]] == skipped


def test_embodiment_missing_from_config_uses_the_default_window():
    data = record([("/cmd", 10_000 * MS, 0), ("/estop", 10_500 * MS, 0), ("/collision", 10_100 * MS, 0)])
    report = attribute_mcap(CONFIG, data, mapping(outcomes=[("/estop", "e_stop"), ("/collision", "collision")],
                                                  embodiment="rover"))
    assert [fb["join_method"] for fb in report["feedbacks"]] == ["temporal"]
    assert [(s["outcome_kind"], s["reason"]) for s in report["skipped"]] == [("collision", "no_candidate_in_window")]


def test_bytes_are_borrowed_and_released():
    class Recording(bytes):
        pass

    data = Recording(record([("/cmd", 1, 1)]))
    before = sys.getrefcount(data)
    for _ in range(3):
        attribute_mcap(CONFIG, data, mapping())
        doctor(data, mapping())
        with pytest.raises(ValueError):
            attribute_mcap(CONFIG, data, "x = ")
        with pytest.raises(ValueError):
            doctor(data[:-1], mapping())
    assert sys.getrefcount(data) == before


# ---- doctor -----------------------------------------------------------------------------

def test_doctor_reports_topics_missing_and_skewed():
    data = record([
        ("/cmd", 5_000, 4_000), ("/cmd", 9_000, 0), ("/cmd", 3_000, 3_600),
        ("/estop", 70, 70),
        ("a", U64_MAX, 1), ("B", 2, 2),
    ])
    result = doctor(data, mapping(decisions=("/cmd", "/zz"), outcomes=[("/estop", "collision"), ("/hb", "heartbeat")]),
                    clock_skew_threshold_ns=999)
    assert list(result) == ["ok", "clock_skew_threshold_ns", "missing_topics", "skewed_topics", "topics"]
    assert result == {
        "ok": False,
        "clock_skew_threshold_ns": 999,
        "missing_topics": ["/hb", "/zz"],
        "skewed_topics": ["/cmd", "a"],
        "topics": [
            {"topic": "/cmd", "role": "decision", "message_count": 3, "log_time_min_ns": 3_000,
             "log_time_max_ns": 9_000, "max_clock_skew_ns": 1_000},
            {"topic": "/estop", "role": "outcome", "message_count": 1, "log_time_min_ns": 70,
             "log_time_max_ns": 70, "max_clock_skew_ns": 0},
            {"topic": "B", "role": "unmapped", "message_count": 1, "log_time_min_ns": 2,
             "log_time_max_ns": 2, "max_clock_skew_ns": 0},
            {"topic": "a", "role": "unmapped", "message_count": 1, "log_time_min_ns": U64_MAX,
             "log_time_max_ns": U64_MAX, "max_clock_skew_ns": U64_MAX - 1},
        ],
    }
    assert all(list(t) == ["topic", "role", "message_count", "log_time_min_ns", "log_time_max_ns",
                           "max_clock_skew_ns"] for t in result["topics"])


@pytest.mark.parametrize("kwargs, threshold, ok", [
    ({}, 1_000_000_000, True),
    ({"clock_skew_threshold_ns": None}, 1_000_000_000, True),
    ({"clock_skew_threshold_ns": 1_000}, 1_000, True),
    ({"clock_skew_threshold_ns": 999}, 999, False),
    ({"clock_skew_threshold_ns": U64_MAX}, U64_MAX, True),
])
def test_doctor_threshold(kwargs, threshold, ok):
    data = record([("/cmd", 1_000, 2_000), ("/estop", 5, 5)])
    result = doctor(data, mapping(), **kwargs)
    assert (result["clock_skew_threshold_ns"], result["ok"]) == (threshold, ok)


def test_doctor_unmapped_only_is_ok_only_without_declared_topics():
    data = record([("/camera", 1, 1)])
    assert doctor(data, mapping(decisions=(), outcomes=()))["ok"] is True
    result = doctor(data, mapping())
    assert (result["ok"], result["missing_topics"]) == (False, ["/cmd", "/estop"])
    assert [t["role"] for t in result["topics"]] == ["unmapped"]


# ---- failures ---------------------------------------------------------------------------

DATA = record([("/cmd", 1, 1)])
BAD_CONFIG = "[calibration]\nversion = 1\n"
DUPLICATE = mapping(decisions=("/a",), outcomes=[("/a", "e_stop")])
DUPLICATE_TEXT = "invalid mapping: topic `/a` is declared more than once; each topic may carry only one role"


def corrupt_chunk():
    """A zstd recording whose compressed chunk data is damaged."""
    data = bytearray(record([("/cmd", t, t) for t in range(200)]))
    start = data.index(b"zstd") + 4 + 8
    data[start + 20] ^= 0xFF
    return bytes(data)


@pytest.mark.parametrize("call, error, message", [
    # Argument conversion comes first, in signature order.
    (lambda: attribute_mcap(1, bytearray(DATA), mapping()), TypeError,
     "argument 'config_toml': 'int' object cannot be converted to 'PyString'"),
    (lambda: attribute_mcap(BAD_CONFIG, bytearray(DATA), "x"), TypeError,
     "argument 'mcap_bytes': 'bytearray' object cannot be converted to 'PyBytes'"),
    (lambda: doctor(memoryview(DATA), mapping()), TypeError,
     "argument 'mcap_bytes': 'memoryview' object cannot be converted to 'PyBytes'"),
    (lambda: doctor(DATA, b"x"), TypeError, "argument 'mapping_toml': 'bytes' object cannot be converted to 'PyString'"),
    (lambda: attribute_mcap(BAD_CONFIG, DATA, "x", calibrator=object()), TypeError,
     "argument 'calibrator': 'object' object cannot be converted to 'Calibrator'"),
    (lambda: attribute_mcap(BAD_CONFIG, DATA, "x", heartbeat_period_ns=-1), OverflowError, None),
    (lambda: doctor(DATA, "x", clock_skew_threshold_ns=-1), OverflowError, None),
    (lambda: doctor(DATA, "x", clock_skew_threshold_ns=2**64), OverflowError, None),
    (lambda: doctor(DATA, mapping(), 5), TypeError, "doctor() takes 2 positional arguments but 3 were given"),
    # Then the configuration, the mapping and the file, in that order.
    (lambda: attribute_mcap(BAD_CONFIG, b"", "x = "), ValueError, "invalid config: "),
    (lambda: attribute_mcap(CONFIG, b"", "x = "), ValueError, "invalid mapping: TOML parse error at line 1"),
    (lambda: doctor(b"", "x = "), ValueError, "invalid mapping: TOML parse error at line 1"),
    (lambda: attribute_mcap(CONFIG, b"", DUPLICATE), ValueError, DUPLICATE_TEXT),
    (lambda: doctor(b"", DUPLICATE), ValueError, DUPLICATE_TEXT),
    (lambda: doctor(DATA, "clock_source = 1\n" + mapping()), ValueError,
     "invalid mapping: TOML parse error at line 1, column 1\n"),
    (lambda: attribute_mcap(CONFIG, b"", mapping(boot_id="nope")), ValueError,
     "could not import MCAP: field `boot_id` is not a valid UUID: invalid BootId (expected a UUID): "),
    (lambda: attribute_mcap(CONFIG, b"", mapping(episode_id="")), ValueError,
     "could not import MCAP: field `episode_id` is not a valid UUID: invalid EpisodeId (expected a UUID): "),
    (lambda: attribute_mcap(CONFIG, b"", mapping()), ValueError, "could not import MCAP: could not decode MCAP: "),
    (lambda: doctor(b"", mapping()), ValueError, "could not read MCAP: could not decode MCAP: "),
    (lambda: attribute_mcap(CONFIG, corrupt_chunk(), mapping()), ValueError,
     "could not import MCAP: could not decode MCAP: "),
    (lambda: doctor(corrupt_chunk(), mapping(decisions=(), outcomes=())), ValueError,
     "could not read MCAP: could not decode MCAP: "),
])
def test_failures_and_their_precedence(call, error, message):
    with pytest.raises(error) as raised:
        call()
    if message is not None:
        text = str(raised.value)
        assert text.startswith(message), text
        for prefix in ("invalid config: ", "invalid mapping: ", "could not import MCAP: ", "could not read MCAP: "):
            assert text.count(prefix) <= 1, text


def test_doctor_ignores_the_ids_that_import_rejects():
    bad = mapping(boot_id="not a uuid", episode_id="")
    assert doctor(DATA, bad)["ok"] is False
    with pytest.raises(ValueError, match="^could not import MCAP: field `boot_id`"):
        attribute_mcap(CONFIG, DATA, bad)


def test_signatures():
    assert attribute_mcap.__text_signature__ == (
        "(config_toml, mcap_bytes, mapping_toml, *, join_version=None, heartbeat_period_ns=None, "
        "absence_metric_name=None, calibrator=None)")
    assert doctor.__text_signature__ == "(mcap_bytes, mapping_toml, *, clock_skew_threshold_ns=None)"


# ---- hostile recordings ---------------------------------------------------------------
# Assembled by hand: shapes no writer makes.

MAGIC = b"\x89MCAP0\r\n"
MiB = 1 << 20


def frame(opcode, content):
    return struct.pack("<BQ", opcode, len(content)) + content


def text(value):
    return struct.pack("<I", len(value)) + value


CHANNEL = frame(4, struct.pack("<HH", 1, 0) + text(b"/a") + text(b"json") + struct.pack("<I", 0))
MESSAGE = frame(5, struct.pack("<HIQQ", 1, 0, 5, 5))
HEAD = MAGIC + frame(1, text(b"") + text(b"tests")) + CHANNEL + MESSAGE
TAIL = frame(2, struct.pack("<QQI", 0, 0, 0)) + MAGIC


def data_ends(count):
    """After one message, `count` DataEnd records, each with the CRC of all bytes before it."""
    out = bytearray(HEAD)
    crc = zlib.crc32(out)
    for _ in range(count):
        end = frame(15, struct.pack("<I", crc))
        out += end
        crc = zlib.crc32(end, crc)
    return bytes(out + TAIL)


def after_data_end(record):
    return HEAD + frame(15, struct.pack("<I", 0)) + record + TAIL


def bomb(codec, parts, declared=None):
    """One chunk of `parts` (bytes, or a count of zero bytes), compressed piece by piece
    so that its records are never held whole; it declares their true size unless
    `declared` is given."""
    compressor = zstandard.ZstdCompressor().compressobj() if codec == "zstd" else lz4.frame.LZ4FrameCompressor()
    stored = [] if codec == "zstd" else [compressor.begin()]
    crc = size = 0
    zeros = bytes(MiB)
    for part in parts:
        pieces = [part] if isinstance(part, bytes) else [zeros] * (part // MiB)
        for piece in pieces:
            stored.append(compressor.compress(piece))
            crc = zlib.crc32(piece, crc)
            size += len(piece)
    stored.append(compressor.flush())
    stored = b"".join(stored)
    chunk = frame(6, struct.pack("<QQQI", 0, 0, size if declared is None else declared, crc) + text(codec.encode())
                  + struct.pack("<Q", len(stored)) + stored)
    return MAGIC + frame(1, text(b"") + text(b"tests")) + chunk + TAIL


def payload_bomb(codec, payload, declared=None):
    """A chunk with a channel and one message whose payload is `payload` zero bytes."""
    return bomb(codec, [CHANNEL, struct.pack("<BQHIQQ", 5, 22 + payload, 1, 0, 5, 5), payload], declared)


def field_bomb(opcode, before, size, after, rest):
    """A zstd chunk with a Schema or Channel record whose fields are `before`, one of
    `size` zero bytes, then `after`; `rest` follows the record."""
    content = len(before) + 4 + size + len(after)
    return bomb("zstd", [struct.pack("<BQ", opcode, content) + before + struct.pack("<I", size), size, after, *rest])


# The child reads the recording from a file, calls one entry and reports its result (or
# ValueError text) and how far its peak resident memory rose above its resident memory
# before the call.
CHILD = """
import json, sys
import sorrelvex
def status(field):
    with open("/proc/self/status") as lines:
        return next(int(line.split()[1]) * 1024 for line in lines if line.startswith(field))
data = open(sys.argv[1], "rb").read()
entry, mapping, config = sys.argv[2:]
before = status("VmRSS:")
try:
    result = sorrelvex.doctor(data, mapping) if entry == "doctor" else sorrelvex.attribute_mcap(config, data, mapping)
except ValueError as error:
    result = str(error)
print(json.dumps({"result": result, "growth": status("VmHWM:") - before}))
"""

AT_FIRST_RECORD = len(MAGIC + frame(1, text(b"") + text(b"tests")))
AFTER_DATA_END = len(HEAD) + 13
HOSTILE = {
    # Each DataEnd checks the data section up to it: once each byte, not once per record.
    "80000 DataEnd records": lambda: (data_ends(80_000), "doctor", [("/a", 1)]),
    "Message after DataEnd": lambda: (after_data_end(MESSAGE), "doctor",
                                      f"Message record after DataEnd at byte {AFTER_DATA_END}"),
    "Chunk after DataEnd": lambda: (after_data_end(frame(6, struct.pack("<QQQI", 0, 0, 0, 0) + text(b"") + bytes(8))),
                                    "attribute_mcap", f"Chunk record after DataEnd at byte {AFTER_DATA_END}"),
}
for codec in ("zstd", "lz4"):
    # A chunk expanding to 256 MiB, declared honestly or as 2^40 bytes.
    HOSTILE[f"{codec} 256 MiB"] = lambda codec=codec: (payload_bomb(codec, 256 * MiB), "doctor", [("/a", 1)])
    HOSTILE[f"{codec} 256 MiB declared 2^40"] = lambda codec=codec: (
        payload_bomb(codec, 256 * MiB, 1 << 40), "attribute_mcap",
        f"{codec} data expands to {len(CHANNEL) + 31 + 256 * MiB} bytes, declared {1 << 40} at byte {AT_FIRST_RECORD}")
# Declarations with a field of 256 MiB: it passes through, never held.
SCHEMA_ID = struct.pack("<H", 1)
CHANNEL_IDS = struct.pack("<HH", 1, 0)
for field, (opcode, before, after, rest) in {
    "schema name": (3, SCHEMA_ID, text(b"e") + struct.pack("<I", 0), [CHANNEL, MESSAGE]),
    "schema encoding": (3, SCHEMA_ID + text(b"S"), struct.pack("<I", 0), [CHANNEL, MESSAGE]),
    "schema data": (3, SCHEMA_ID + text(b"S") + text(b"e"), b"", [CHANNEL, MESSAGE]),
    "message encoding": (4, CHANNEL_IDS + text(b"/a"), struct.pack("<I", 0), [MESSAGE]),
    "channel metadata": (4, CHANNEL_IDS + text(b"/a") + text(b"json"), b"", [MESSAGE]),
}.items():
    HOSTILE[f"zstd 256 MiB {field}"] = lambda args=(opcode, before, 256 * MiB, after, rest): (
        field_bomb(*args), "doctor", [("/a", 1)])


@pytest.mark.parametrize("shape", list(HOSTILE))
def test_hostile_recordings_read_in_bounded_memory(shape, tmp_path):
    data, entry, expected = HOSTILE[shape]()
    (tmp_path / "hostile.mcap").write_bytes(data)
    run = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path / "hostile.mcap"), entry,
                          mapping(decisions=(), outcomes=()), CONFIG], capture_output=True, text=True, check=True)
    report = json.loads(run.stdout)
    if isinstance(expected, str):
        prefix = "could not read MCAP: " if entry == "doctor" else "could not import MCAP: "
        assert report["result"] == prefix + "could not decode MCAP: " + expected
    else:
        assert [(t["topic"], t["message_count"]) for t in report["result"]["topics"]] == expected
    assert report["growth"] < 32 * MiB, report["growth"]
