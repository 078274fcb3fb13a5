#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets that need no trained model into corpus/."""
import math
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
SEGMENT = b"\x1e"


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def command(source=b"dc_sacdata", sac=b"a.sac", target=b"T1", start=b'"100"', end=b'"200"'):
    return (b'{"source":"' + source + b'","sacFile":"' + sac + b'","target":"' + target +
            b'","startIds":' + start + b',"endIds":' + end + b'}')


def command_handler():
    cmd = command()
    train = b'{"source":"ZEL_train"}'
    seeds = {
        "analyse": cmd,
        "analyse_two_segments": cmd[:20] + SEGMENT + cmd[20:],
        "analyse_bytewise": SEGMENT.join(bytes([c]) for c in cmd),
        "train": train,
        "train_extra_keys": b'{"source":"ZEL_train","sacFile":7,"x":[1,{"y":null}]}',
        "other_case": command(b"DC_SACDATA"),
        "number_field": command(start=b"100"),
        "array": b"[1,2]",
        "with_delimiter": cmd + b"#$$#",
        "two_in_one_read": cmd + cmd,
        "second_after_first": cmd + SEGMENT + train,
        "then_newline": cmd + SEGMENT + b"\n",
        "unicode": command(sac="振动_01.sac".encode(), target=b"\\u6d4b\\ud83d\\ude00"),
        "invalid_utf8": command(target=b"\xff\xfe\xc3"),
        "zero_byte": cmd[:30] + b"\x00junk" + SEGMENT + cmd[30:],
        "overlong_then_command": b"x" * 1030 + SEGMENT + cmd,
        "exactly_1024": b" " * (1024 - len(cmd)) + cmd,
        "nested_deep": b"[" * 600 + b"]" * 600,
    }
    for name, data in seeds.items():
        write("command_handler", name, data)


def floats(values):
    return struct.pack("<%df" % len(values), *values)


def data_file():
    first = floats([1.0, 2.0, 3.0]) + bytes(480 - 12)
    seeds = {
        "empty": b"",
        "239_bytes": bytes(239),
        "250_bytes": bytes(range(250)),
        "480_first_group": first,
        "specials": floats([math.nan, math.inf, -math.inf, 1e-45, -0.0, 3.4e38] * 10) + b"\x01\x02",
        "three_blocks": floats([math.sin(i / 7.0) for i in range(180)]),
    }
    for name, data in seeds.items():
        write("data_file", name, data)


def extract_features():
    am = [(1 + 0.5 * math.cos(2 * math.pi * 50 * n / 2000)) * math.cos(2 * math.pi * 700 * n / 2000)
          for n in range(2000)]
    noise = [((i * 2654435761) % 1000) / 500.0 - 1.0 for i in range(4000)]
    seeds = {
        "empty": b"",
        "one": floats([1.0]),
        "99": floats([float(i) for i in range(99)]),
        "ramp_100": floats([float(i + 1) for i in range(100)]),
        "ones_100": floats([1.0] * 100),
        "zeros_128": floats([0.0] * 128),
        "am_2000": floats(am),
        "noise_4000": floats(noise),
        "nan_inside": floats(am[:300] + [math.nan] + am[300:600]),
        "inf_inside": floats(am[:200] + [math.inf, -math.inf] + am[200:400]),
        "denormals": floats([1e-45 * (i % 7) for i in range(257)]),
        "huge": floats([3.4e38 * (-1) ** i for i in range(211)]),
        "prime_length": floats(noise[:1009]),
    }
    for name, data in seeds.items():
        write("extract_features", name, data)


def feature_text(values):
    return ",".join("%g" % v for v in values).encode()


def train_records():
    def row(label, seed):
        axes = [feature_text([(label * 3 + f + ((seed * 7 + f + a) % 5) * 0.25) for f in range(10)])
                for a in range(3)]
        return b"%d|" % label + b"|".join(axes)

    two_labels = b"\n".join(row(1 + i % 2, i) for i in range(20))
    seeds = {
        "two_labels_20_rows": two_labels,
        "four_labels": b"\n".join(row(1 + i % 4, i) for i in range(24)),
        "every_label_once": b"\n".join(row(i + 1, i) for i in range(6)),
        "malformed_parts": two_labels + b"\n2|1,2,3,4,5,6,7,8,9,10|1.5,abc,,3|",
        "empty_texts": b"1|||\n2|||\n" + two_labels,
        "negative_labels": b"\n".join(row(-1 - i % 2, i) for i in range(12)),
        "specials": two_labels + b"\n1|nan,inf,-inf,1e38,-1e38,0,0,0,0,0|" +
                    b" 1.5 ,\t2,3,4,5,6,7,8,9,10|1e-45,2,3,4,5,6,7,8,9,10",
        "eleven_values": b"\n".join(row(1 + i % 2, i) + b",11" for i in range(10)),
        "one_row": row(3, 0),
    }
    for name, data in seeds.items():
        write("train_records", name, data)


if __name__ == "__main__":
    command_handler()
    data_file()
    extract_features()
    train_records()
    sys.exit(0)
