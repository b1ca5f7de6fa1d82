"""Labels that were read make their members when first used: the same labels as made at
once, whichever part is used first, from whichever thread, and however long a part is
kept after the rest."""

import gc
import pickle
import threading

import pytest

import kval
from kval import Identifier, Label

# Groups and objects of more than 16 statements wait to be used; smaller ones are made with
# their parent: both kinds here, nested.
MANY = [("K_%d" % at, at) for at in range(20)]
EXPECTED = Label([
    ("A", 1),
    ("IMAGE", Label([("LINES", 2)] + MANY + [
        ("LIMITS", Label([("LOW", kval.Quantity([0, 1], "DN"))] + MANY, kind="GROUP")),
        ("SMALL", Label([("NAME", Identifier("X"))], kind="GROUP")),
    ], kind="OBJECT")),
    ("OTHER", Label([("NAME", Identifier("X"))], kind="GROUP")),
])
TEXT = kval.dumps(EXPECTED)


@pytest.mark.parametrize("first_use", [
    lambda label: label["IMAGE"]["LIMITS"]["LOW"],
    lambda label: label["IMAGE"]["SMALL"]["NAME"],
    lambda label: label["OTHER"],
    lambda label: len(label),
    lambda label: list(label),
    lambda label: repr(label),
    lambda label: pickle.dumps(label),
    lambda label: kval.dumps(label),
    lambda label: label.append("B", 2) or label.pop("B"),
    lambda label: None,
])
def test_whatever_is_used_first_the_label_is_the_same(first_use):
    label = kval.loads(TEXT)
    first_use(label)
    assert label == EXPECTED and EXPECTED == label


def test_an_edit_of_a_part_stays_in_the_label():
    label = kval.loads(TEXT)
    label["IMAGE"]["LINES"] = 5
    label["OTHER"].append("MORE", 1)
    assert label["IMAGE"]["LINES"] == 5 and label["OTHER"].getall("MORE") == [1]
    assert kval.loads(kval.dumps(label)) == label


def test_a_part_outlives_the_label_it_came_from():
    image = kval.loads(TEXT)["IMAGE"]
    gc.collect()
    assert image["LIMITS"]["LOW"].units == "DN" and image == EXPECTED["IMAGE"]


def test_threads_using_one_label_at_once_see_the_same_members():
    members = "".join("  V_%d = (a, %d)\n" % (at, at) for at in range(20))
    long_text = "".join("OBJECT = O%d\n%sEND_OBJECT\n" % (at, members) for at in range(500)) + "END\n"
    expected = kval.loads(long_text)
    expected.items()  # made at once, for comparison
    for _ in range(3):
        label = kval.loads(long_text)
        seen = []

        def use():
            seen.append([(name, dict(member.items())) for name, member in label.items()])

        threads = [threading.Thread(target=use) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert len(seen) == len(threads) and all(view == seen[0] for view in seen) and label == expected


def test_large_labels_read_and_released_in_threads(tmp_path):
    # Labels beyond 64 KiB are released with the lock let go.
    paths = []
    for index in range(4):
        path = tmp_path / ("large%d.lbl" % index)
        path.write_text("".join("N_%d = %d\n" % (at, at * index) for at in range(10000)) + "END\n")
        paths.append(path)
    failures = []

    def work(path, index):
        for _ in range(10):
            label = kval.load(path)
            if label["N_9999"] != 9999 * index:
                failures.append(path)
            del label

    threads = [threading.Thread(target=work, args=(path, index)) for index, path in enumerate(paths)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
