"""MCAP reading speed: doctor and the import (through attribute_mcap) over one
recording of 200 000 messages, written once with zstd chunks and once with
uncompressed chunks, side by side with the `mcap` package's NonSeekingReader
iterating the same bytes (each message's topic and two timestamps, nothing else).
Prints MB/s of file bytes and the ratio to the Python reader; for the zstd file also
the time that zstd decompression of its chunks alone takes. attribute_mcap is shown
twice: with the outcome topics mapped (about 200 outcomes, each binding the ~100
decisions of its window, so the join and 20 000 feedback dicts weigh in) and with the
decision topic alone (the import and the engine's set-up).

    PYTHONPATH=build/stage python bench/mcap_bench.py [messages]

With the argument `hostile` it reads hand-made hostile recordings instead, each in a
child process, and prints the time of the doctor call and how far the child's peak
resident memory rose above its resident memory before the call, beside a valid
recording of about 1 MB: a 1 MB file of 80 000 DataEnd records (each with a CRC), and
single zstd or lz4 chunks that expand to 1 GiB or 3 GiB of records, declared honestly
or as 2^40 bytes; a schema whose name is 1 GiB long; a channel whose topic is 64 MiB
long, with 2000 messages on it.

    PYTHONPATH=build/stage python bench/mcap_bench.py hostile

Needs the `mcap`, `zstandard` and `lz4` packages.
"""
import io
import json
import random
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import lz4.frame
import zstandard
from mcap.reader import NonSeekingReader
from mcap.records import Chunk
from mcap.stream_reader import StreamReader
from mcap.writer import CompressionType, Writer

from sorrelvex import attribute_mcap, doctor

CONFIG = """
[embodiments.arm]
action_space = "joint_position"
[calibration]
version = "calib-v1"
temporal_window_default_ms = 2000
heartbeat_coverage_k = 2.0
"""

MAPPING = """
tenant_id = "acme"
robot_id = "arm-7"
boot_id = "01890000-0000-7000-8000-0000000000b0"
episode_id = "01890000-0000-7000-8000-0000000000e1"
embodiment = "arm"
policy_version = "pv-1"
task_id = "pick"
[[decisions]]
topic = "/policy/action"
[[outcomes]]
topic = "/safety/estop"
outcome_kind = "e_stop"
[[outcomes]]
topic = "/teleop/takeover"
outcome_kind = "teleop_takeover"
"""

# The same recording read for its decisions only: the import and the engine's set-up
# without any binding or feedback to write.
DECISIONS_ONLY = MAPPING[:MAPPING.index("[[outcomes]]")]


def recording(count, compression):
    """A 50 Hz control run: half the messages are decisions, the rest joint states and
    camera frame headers on unmapped topics, with a few outcomes."""
    rng = random.Random(11)
    out = io.BytesIO()
    writer = Writer(out, compression=compression)
    writer.start(profile="", library="sorrelvex bench")
    schema = writer.register_schema("Msg", "jsonschema", b'{"type": "object"}')
    channels = {topic: writer.register_channel(topic, "json", schema)
                for topic in ("/policy/action", "/joint_states", "/camera/meta", "/safety/estop", "/teleop/takeover")}
    t = 1_000_000_000
    for i in range(count):
        t += rng.randrange(4_000_000, 6_000_000)
        if i % 2 == 0:
            topic = "/policy/action"
        elif i % 997 == 1:
            topic = rng.choice(("/safety/estop", "/teleop/takeover"))
        else:
            topic = "/joint_states" if i % 4 == 1 else "/camera/meta"
        joints = ",".join(f"{rng.uniform(-3.14, 3.14):.4f}" for _ in range(7))
        payload = f'{{"seq":{i},"stamp":{t},"q":[{joints}]}}'.encode()
        writer.add_message(channels[topic], log_time=t, data=payload, publish_time=t - rng.randrange(0, 2_000_000))
    writer.finish()
    return out.getvalue()


def python_reader(data):
    for _schema, channel, message in NonSeekingReader(io.BytesIO(data)).iter_messages():
        channel.topic, message.log_time, message.publish_time


def zstd_chunks_alone(data):
    chunks = [r for r in StreamReader(io.BytesIO(data), emit_chunks=True).records if isinstance(r, Chunk)]
    decompressor = zstandard.ZstdDecompressor()

    def run(_data):
        for chunk in chunks:
            decompressor.decompress(chunk.data, max_output_size=chunk.uncompressed_size)
    return run


def best_time(function, data, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function(data)
        best = min(best, time.perf_counter() - start)
    return best


def frame(opcode, content):
    return struct.pack("<BQ", opcode, len(content)) + content


def text(value):
    return struct.pack("<I", len(value)) + value


MAGIC = b"\x89MCAP0\r\n"
HEADER = MAGIC + frame(1, text(b"") + text(b"bench"))
FOOTER = frame(2, struct.pack("<QQI", 0, 0, 0)) + MAGIC
CHANNEL = frame(4, struct.pack("<HH", 1, 0) + text(b"/a") + text(b"json") + struct.pack("<I", 0))


def data_ends(count):
    """One message, then `count` DataEnd records, each with the CRC of all bytes before it."""
    out = bytearray(HEADER + CHANNEL + frame(5, struct.pack("<HIQQ", 1, 0, 5, 5)))
    crc = zlib.crc32(out)
    for _ in range(count):
        end = frame(15, struct.pack("<I", crc))
        out += end
        crc = zlib.crc32(end, crc)
    return bytes(out + FOOTER)


def bomb(codec, gib, declared=None):
    """One chunk: a channel and one message with `gib` GiB of zero payload, compressed
    piece by piece; it declares its true size unless `declared` is given."""
    head = CHANNEL + struct.pack("<BQHIQQ", 5, 22 + (gib << 30), 1, 0, 5, 5)
    compressor = zstandard.ZstdCompressor().compressobj() if codec == "zstd" else lz4.frame.LZ4FrameCompressor()
    stored = [] if codec == "zstd" else [compressor.begin()]
    stored.append(compressor.compress(head))
    crc = zlib.crc32(head)
    zeros = bytes(1 << 24)
    for _ in range(gib << 6):
        stored.append(compressor.compress(zeros))
        crc = zlib.crc32(zeros, crc)
    stored.append(compressor.flush())
    stored = b"".join(stored)
    size = len(head) + (gib << 30) if declared is None else declared
    chunk = frame(6, struct.pack("<QQQI", 0, 0, size, crc) + text(codec.encode()) + struct.pack("<Q", len(stored))
                  + stored)
    return HEADER + chunk + FOOTER


def zstd_chunk(parts):
    """One zstd chunk of `parts` (bytes, or a count of zero bytes), compressed piece by piece."""
    compressor = zstandard.ZstdCompressor().compressobj()
    stored, crc, size = [], 0, 0
    for part in parts:
        for piece in [part] if isinstance(part, bytes) else [bytes(1 << 24)] * (part >> 24):
            stored.append(compressor.compress(piece))
            crc, size = zlib.crc32(piece, crc), size + len(piece)
    stored = b"".join(stored) + compressor.flush()
    chunk = frame(6, struct.pack("<QQQI", 0, 0, size, crc) + text(b"zstd") + struct.pack("<Q", len(stored)) + stored)
    return HEADER + chunk + FOOTER


def long_topic(mib, messages):
    """A channel whose topic is `mib` MiB long, then `messages` messages on it."""
    ids, tail = struct.pack("<HHI", 1, 0, mib << 20), text(b"json") + struct.pack("<I", 0)
    channel = struct.pack("<BQ", 4, len(ids) + (mib << 20) + len(tail)) + ids
    return zstd_chunk([channel, b"/" + bytes((mib << 20) - 1), tail]
                      + [frame(5, struct.pack("<HIQQ", 1, 0, 5, 5))] * messages)


def long_schema_name(mib):
    """A schema whose name is `mib` MiB long, then a channel and a message."""
    head, tail = struct.pack("<HI", 1, mib << 20), text(b"e") + struct.pack("<I", 0)
    schema = struct.pack("<BQ", 3, len(head) + (mib << 20) + len(tail)) + head
    return zstd_chunk([schema, mib << 20, tail, CHANNEL, frame(5, struct.pack("<HIQQ", 1, 0, 5, 5))])


CHILD = """
import sys, time
import sorrelvex
def status(field):
    with open("/proc/self/status") as lines:
        return next(int(line.split()[1]) * 1024 for line in lines if line.startswith(field))
data = open(sys.argv[1], "rb").read()
before = status("VmRSS:")
start = time.perf_counter()
try:
    sorrelvex.doctor(data, sys.argv[2])
    outcome = "ok"
except ValueError as error:
    outcome = str(error).removeprefix("could not read MCAP: could not decode MCAP: ")
print(time.perf_counter() - start, status("VmHWM:") - before, outcome)
"""


def hostile():
    cases = [
        ("valid recording, zstd chunks", lambda: recording(16_000, CompressionType.ZSTD)),
        ("80 000 DataEnd records", lambda: data_ends(80_000)),
        ("zstd chunk, 1 GiB", lambda: bomb("zstd", 1)),
        ("zstd chunk, 3 GiB", lambda: bomb("zstd", 3)),
        ("zstd chunk, 1 GiB declared 2^40", lambda: bomb("zstd", 1, 1 << 40)),
        ("lz4 chunk, 1 GiB", lambda: bomb("lz4", 1)),
        ("schema name of 1 GiB", lambda: long_schema_name(1024)),
        ("topic of 64 MiB, 2000 messages", lambda: long_topic(64, 2000)),
    ]
    print(f"{'recording':<34}{'KB':>8}{'ms':>9}{'peak MiB':>10}  outcome")
    for label, make in cases:
        data = make()
        with tempfile.NamedTemporaryFile(suffix=".mcap") as file:
            file.write(data)
            file.flush()
            run = subprocess.run([sys.executable, "-c", CHILD, file.name, MAPPING], capture_output=True, text=True,
                                 check=True)
        seconds, growth, outcome = run.stdout.split(" ", 2)
        print(f"{label:<34}{len(data) / 1e3:8.0f}{float(seconds) * 1e3:9.0f}{int(growth) / (1 << 20):10.1f}  "
              f"{outcome.strip()}")


def main():
    if sys.argv[1:] == ["hostile"]:
        hostile()
        return
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    print(f"{count} messages; best of several runs; MB = 10^6 bytes of file\n")
    print(f"{'file':<22}{'MB':>7}{'stage':>28}{'ms':>9}{'MB/s':>9}{'vs Python':>11}")
    for label, compression in (("zstd chunks", CompressionType.ZSTD), ("uncompressed chunks", CompressionType.NONE)):
        data = recording(count, compression)
        megabytes = len(data) / 1e6
        baseline = best_time(python_reader, data, 2)
        stages = [
            ("doctor", lambda d: doctor(d, MAPPING), 7),
            ("attribute_mcap", lambda d: attribute_mcap(CONFIG, d, MAPPING), 7),
            ("attribute_mcap, no outcomes", lambda d: attribute_mcap(CONFIG, d, DECISIONS_ONLY), 7),
            ("Python NonSeekingReader", python_reader, 0),
        ]
        if compression == CompressionType.ZSTD:
            stages.append(("zstd decompression alone", zstd_chunks_alone(data), 7))
        for stage, function, repeats in stages:
            seconds = baseline if repeats == 0 else best_time(function, data, repeats)
            ratio = f"{baseline / seconds:10.1f}x" if function is not python_reader else f"{'1.0x':>11}"
            print(f"{label:<22}{megabytes:7.1f}{stage:>28}{seconds * 1e3:9.1f}{megabytes / seconds:9.0f}{ratio}")
        print()


if __name__ == "__main__":
    main()
