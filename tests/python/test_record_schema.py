"""The model record's one table of fields against what the builders make
and what the plug-ins read, write and refuse."""
import numpy
import pytest

import backdrop
from backdrop import _backdrop
from conftest import synthetic_scene

SCHEMA = backdrop.record_schema()
COUNTS = _backdrop.record_counts()
ROWS, COLS = 4, 5


def block(field, G, U, K):
    c = field["per_count"]
    return c["NumCompGauss"] * G + c["NumCompUnif"] * U + c["NumComp"] * K + c["fixed"]


def clip(frames=3):
    return numpy.moveaxis(synthetic_scene(frames=frames, rows=ROWS, cols=COLS, seed=4)[..., ::-1], 0, -1).copy()


def test_the_builder_makes_the_tables_fields_in_its_order_and_sizes():
    record = backdrop.model_record(ROWS, COLS)
    assert list(record) == [f["name"] for f in SCHEMA]
    assert COUNTS == {"NumCompGauss": 1, "NumCompUnif": 1, "NumComp": 2}
    for f in SCHEMA:
        value = record[f["name"]]
        assert value.dtype == numpy.float64
        if f["per_pixel"]:
            assert f["elements"] == 0 and f["per_pixel"] == block(f, **{"G": 1, "U": 1, "K": 2})
            assert value.shape == (f["per_pixel"], ROWS * COLS), f["name"]
        else:
            assert value.size == f["elements"] and value.shape[1:] == (1,), f["name"]
    for name, count in COUNTS.items():
        assert record[name].item() == count
    # Hand-counted: one weight each for the Gaussian and the uniform
    # component, a colour, a 3 x 3 matrix, one value.
    assert {f["name"]: f["per_pixel"] for f in SCHEMA if f["per_pixel"]} == {
        "Pi": 2, "Mu": 3, "MuFore": 3, "C": 9, "InvC": 9, "LogDetC": 1, "Min": 3, "Max": 3, "Den": 1, "Counter": 1}


def changed_fields(before, after):
    return {name for name in before if before[name].tobytes() != after[name].tobytes()}


def test_each_plug_in_changes_exactly_the_fields_the_table_says_it_writes():
    # Values no plug-in writes, so that every write shows.
    record = {name: numpy.full_like(value, -0.25) if name not in COUNTS else value
              for name, value in backdrop.model_record(ROWS, COLS).items()}
    record["Z"][:] = 0                                        # restarts run too
    fitted = backdrop.call("Mirosk", record, clip())
    assert changed_fields(record, fitted) == {f["name"] for f in SCHEMA if "Mirosk" in f["written_by"]}
    frame = numpy.ascontiguousarray(clip()[..., 0][:, :, ::-1])
    updated, _, _ = backdrop.call("Veltrano", fitted, frame)
    updated, _, _ = backdrop.call("Veltrano", updated, frame[::-1].copy())
    assert changed_fields(fitted, updated) == {f["name"] for f in SCHEMA if "Veltrano" in f["written_by"]}


@pytest.mark.parametrize("plugin", ["Mirosk", "Veltrano"])
def test_a_plug_in_needs_exactly_the_fields_the_table_gives_it(refused, plugin):
    record = backdrop.model_record(ROWS, COLS)
    second = clip() if plugin == "Mirosk" else numpy.ascontiguousarray(clip()[..., 0])
    for f in SCHEMA:
        uses = plugin in f["read_by"] + f["written_by"] + f["looked_up_by"]
        without = {name: value for name, value in record.items() if name != f["name"]}
        if uses:
            refused(backdrop.PluginError, f"{plugin}: input 1 (model record) has no field {f['name']}",
                    backdrop.call, plugin, without, second)
        else:
            backdrop.call(plugin, without, second)


@pytest.mark.parametrize("G, U, K", [(1, 1, 2), (2, 1, 3), (1, 2, 3)])
def test_mirosk_needs_each_per_pixel_field_at_the_tables_size_for_any_counts(refused, G, U, K):
    record = backdrop.model_record(ROWS, COLS)
    counts = {"NumCompGauss": G, "NumCompUnif": U, "NumComp": K}
    N = ROWS * COLS
    sized = {**record, **{name: numpy.full((1, 1), float(v)) for name, v in counts.items()}}
    for f in SCHEMA:
        if f["per_pixel"] and "Mirosk" in f["written_by"]:
            sized[f["name"]] = numpy.zeros((block(f, G, U, K), N))
    backdrop.call("Mirosk", sized, clip())
    for f in SCHEMA:
        if not (f["per_pixel"] and "Mirosk" in f["written_by"]):
            continue
        needed = block(f, G, U, K) * N
        if f["name"] == "Pi":
            needed -= K - (G + U)                           # the last pixel's weights end at G + U
        short = {**sized, f["name"]: numpy.zeros((needed - 1, 1))}
        refused(backdrop.PluginError, f"field {f['name']} must be a real double array of at least {needed} elements",
                backdrop.call, "Mirosk", short, clip())


def test_the_model_record_shapes_per_pixel_fields_by_the_table():
    model = backdrop.BackgroundModel().initialise(synthetic_scene(frames=3, rows=ROWS, cols=COLS))
    record = model.record
    assert list(record) == [f["name"] for f in SCHEMA]
    for f in SCHEMA:
        if f["per_pixel"]:
            expected = (ROWS, COLS) if f["per_pixel"] == 1 else (f["per_pixel"], ROWS, COLS)
            assert record[f["name"]].shape == expected, f["name"]
