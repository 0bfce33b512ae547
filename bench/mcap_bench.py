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

Needs the `mcap` and `zstandard` packages.
"""
import io
import random
import sys
import time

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


def main():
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
