#!/usr/bin/env python3
"""Writes the fixed seed corpus of the C interface's fuzz target into
tests/fuzz/c_api_corpus, and the issue's reproducers (strides and lengths
1.1.0 read or wrote out of bounds with) into tests/fuzz/c_api_regressions.

Each seed is one call in the byte layout that c_api_call.cpp describes:
valid calls of every kind, class and layout (column-major, C order,
overlapping), and every outcome a call can have. The files are committed;
run this only to change the seeds.
"""
import pathlib

NATURAL = 64                     # stride byte: the column-major stride of its axis
EDGE = {"2^62-1": 128, "2^63/3": 129, "2^40": 130, "2^61": 131, "2^63-1": 132, "-1": 133}
VALUE = {"nan": 134, "1e200": 130, "1e-200": 132}
TYPE = {"double": 0, "single": 1, "int8": 2, "uint8": 3, "int16": 4, "uint16": 5, "int32": 6, "logical": 10,
        "none": 11}
EXACT, SHORT, NEGATIVE = 0, 3, 135  # length bytes


def call(flags=0, type="double", rows=8, cols=9, bands=3, kind=1, count=6, weight=255,
         cube=(NATURAL,) * 3, mask=(NATURAL,) * 2, labels=(NATURAL,) * 2, lengths=(EXACT,) * 3, values=()):
    header = [flags, TYPE[type], rows, cols, bands, kind, count, weight, *cube, *mask, *labels, *lengths]
    body = list(values) or [(i * 37) % 120 + 4 for i in range(rows * cols * bands)]
    return bytes(header + body + [1] * (rows * cols))


def seeds():
    mask = 2
    yield "kind1_column_major", call(kind=1)
    yield "kind2_column_major_mask", call(flags=mask, kind=2)
    yield "kind3_column_major_two_threads", call(flags=128, kind=3)
    yield "kind4_no_connectivity", call(flags=16, kind=4)
    yield "uint16_c_order", call(type="uint16", rows=4, cols=5, bands=3, cube=(15, 3, 1), labels=(5, 1))
    yield "single_padded", call(type="single", rows=5, cols=4, bands=2, cube=(3, 17, 1), lengths=(4, EXACT, EXACT))
    yield "int8_overlapping_cube", call(type="int8", cube=(0, 1, 0))
    yield "logical_labels_all_at_one", call(type="logical", labels=(0, 0))
    yield "nodata_mask_floor_off", call(flags=mask | 32 | 64, kind=3)
    yield "not_finite", call(values=[VALUE["nan"]] * 5)
    yield "range_huge", call(flags=8, values=[VALUE["1e200"]] * 216)
    yield "range_tiny_angle", call(flags=8, kind=2, values=[VALUE["1e-200"]] * 216)
    yield "tiny_euclidean", call(flags=8, kind=1, values=[VALUE["1e-200"]] * 216)
    yield "abi_wrong", call(flags=1)
    yield "cube_one_short", call(lengths=(SHORT, EXACT, EXACT))
    yield "mask_one_short", call(flags=mask, lengths=(EXACT, SHORT, EXACT))
    yield "labels_one_short", call(lengths=(EXACT, EXACT, SHORT))
    yield "labels_null", call(flags=4)
    yield "negative_stride", call(cube=(NATURAL, EDGE["-1"], NATURAL))
    yield "negative_length", call(lengths=(NEGATIVE, EXACT, EXACT))
    yield "no_type", call(type="none")
    yield "no_kind", call(kind=5)
    yield "empty_cube", call(rows=0, cube=(EDGE["2^63-1"],) * 3)


def regressions():
    yield "issue_cube_strides_2p62m1_1_1", call(cube=(EDGE["2^62-1"], 1, 1))
    yield "issue_cube_strides_1_2p63d3_1", call(cube=(1, EDGE["2^63/3"], 1))
    yield "issue_cube_strides_1_2p40_1", call(cube=(1, EDGE["2^40"], 1))
    yield "issue_label_strides_1_2p61", call(labels=(1, EDGE["2^61"]))
    yield "issue_mask_row_stride_2p62m1", call(flags=2, mask=(EDGE["2^62-1"], NATURAL))


def main():
    here = pathlib.Path(__file__).resolve().parent
    for folder, items in (("c_api_corpus", seeds()), ("c_api_regressions", regressions())):
        (here / folder).mkdir(exist_ok=True)
        for name, data in items:
            (here / folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
