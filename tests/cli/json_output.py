#!/usr/bin/env python3
"""json_output.py QXADB SAMPLES_CONFIG PLUGINS CONFIGS ISOLATED_CONFIG FIXTURES:
`qxadb list --json` and `qxadb doctor NAME --json`, row by row: each
output is one JSON text (parsed by Python's own parser), with exactly the
members of schema 1 and their types, and the values the row expects."""
import json
import os
import subprocess
import sys

qxadb, samples, plugins, configs, isolated, fixtures = sys.argv[1:7]

STR, BOOL, INT, NULL = str, bool, int, type(None)
LIST_TOP = {"schema": INT, "config_dir": STR, "provider_files": (STR, NULL),
            "plugin_dirs": list, "refused": list, "error": (STR, NULL), "plugins": list}
LIST_ROW = {"name": STR, "named": BOOL, "file": (STR, NULL), "installed": BOOL, "loads": BOOL,
            "kind": (STR, NULL), "isolated": BOOL, "sandboxed": BOOL, "reason": (STR, NULL)}
REFUSED = {"path": STR, "reason": STR}
DOCTOR_TOP = {"schema": INT, "name": STR, "loads": BOOL, "summary": STR,
              "ignored_settings": list, "parts": list}
PART = {"kind": STR, "loads": BOOL, "isolated": BOOL, "sandboxed": BOOL, "reason": (STR, NULL),
        "aside": BOOL,
        "steps": list, "marked_by": list}
STEP = {"status": STR, "text": STR}
MARK = {"flag": STR, "file": (STR, NULL), "setting": (STR, NULL), "value": STR}


def shape(what, obj, members):
    """The object has exactly these members, of these types."""
    assert isinstance(obj, dict), f"{what}: not an object: {obj!r}"
    assert set(obj) == set(members), f"{what}: members {sorted(obj)}, want {sorted(members)}"
    for key, kind in members.items():
        kinds = kind if isinstance(kind, tuple) else (kind,)
        # A JSON true is no number, though Python's bool is an int.
        ok = isinstance(obj[key], kinds) and not (isinstance(obj[key], bool) and BOOL not in kinds)
        assert ok, f"{what}.{key}: {obj[key]!r} is not {kinds}"


def list_shape(doc):
    shape("list", doc, LIST_TOP)
    assert doc["schema"] == 1
    for r in doc["refused"]:
        shape("refused", r, REFUSED)
    for row in doc["plugins"]:
        shape("plugin " + row.get("name", "?"), row, LIST_ROW)
        assert row["kind"] in ("plugin", "clip") if row["loads"] else row["kind"] is None, row
        assert (row["reason"] is None) == row["loads"], row
        assert (row["file"] is None) == row["named"], row


def doctor_shape(doc):
    shape("doctor", doc, DOCTOR_TOP)
    assert doc["schema"] == 1
    assert [p["kind"] for p in doc["parts"]] == ["plugin", "clip"], doc["parts"]
    for part in doc["parts"]:
        shape("part " + part["kind"], part, PART)
        for step in part["steps"]:
            shape("step", step, STEP)
            assert step["status"] in ("ok", "no", "fail", "note"), step
        for mark in part["marked_by"]:
            shape("mark", mark, MARK)
        assert (part["reason"] is None) == part["loads"], part
    assert doc["loads"] == any(p["loads"] for p in doc["parts"])


def plugin(doc, name):
    rows = [r for r in doc["plugins"] if r["name"] == name]
    assert len(rows) == 1, f"{len(rows)} rows named {name!r}"
    return rows[0]


def part(doc, kind):
    return next(p for p in doc["parts"] if p["kind"] == kind)


# row: what | arguments | settings | exit status | schema check | what the values must be
rows = [
    ("list of the samples", ["--config-dir", samples, "--plugin-path", plugins, "list", "--json"],
     {}, 0, list_shape,
     lambda d: plugin(d, "echo") == {"name": "echo", "named": True, "file": None, "installed": True,
                                      "loads": True, "kind": "plugin", "isolated": False,
                                      "sandboxed": False, "reason": None}
     and plugin(d, "clipdemo")["file"] == os.path.join(plugins, "libclipdemo.so")
     and plugin(d, "clipdemo")["kind"] == "clip" and not plugin(d, "clipdemo")["installed"]
     and d["plugin_dirs"][0] == plugins and d["error"] is None),
    ("list without a provider file", ["--config-dir", "/nonexistent", "list", "--json"], {}, 1,
     list_shape, lambda d: d["error"] is not None and d["plugins"] == [] and d["provider_files"] is None),
    ("list of a refused file", ["--config-dir", os.path.join(configs, "refused"), "list", "--json"],
     {}, 1, list_shape,
     lambda d: len(d["refused"]) == 1 and "writable by others" in d["refused"][0]["reason"]),
    ("list of odd names", ["--config-dir", os.path.join(configs, "odd"), "--plugin-path", plugins,
                           "list", "--json"], {}, 0, list_shape,
     lambda d: [r["name"] for r in d["plugins"] if r["named"]] == ["a\"b\\c", "e\x1bx", "f\ufffdy"]),
    ("list isolated", ["--config-dir", isolated, "--plugin-path", plugins, "list", "--json"], {}, 0,
     list_shape, lambda d: plugin(d, "echo")["isolated"] and not plugin(d, "hwsrc")["isolated"]),
    ("list sandboxed", ["--config-dir", isolated, "--plugin-path", plugins, "list", "--json"],
     {"QXA_SANDBOX": "hwsrc"}, 0, list_shape,
     lambda d: plugin(d, "hwsrc")["isolated"] and plugin(d, "hwsrc")["sandboxed"]
     and not plugin(d, "echo")["sandboxed"]),
    ("doctor echo", ["--config-dir", samples, "--plugin-path", plugins, "doctor", "echo", "--json"],
     {}, 0, doctor_shape,
     lambda d: d["name"] == "echo" and part(d, "plugin")["loads"] and not part(d, "clip")["loads"]
     and {"ok"} == {s["status"] for s in part(d, "plugin")["steps"]}
     and part(d, "clip")["aside"] and not part(d, "plugin")["aside"]
     and "no" in {s["status"] for s in part(d, "clip")["steps"]}
     and d["summary"] == "loads as a plugin; not a CLI plugin"),
    ("doctor of a missing plugin", ["--config-dir", samples, "--plugin-path", plugins, "doctor",
                                    "inventory", "--json"], {}, 1, doctor_shape,
     lambda d: not d["loads"] and "fail" in {s["status"] for s in part(d, "plugin")["steps"]}
     and not part(d, "clip")["aside"]
     and part(d, "clip")["reason"].startswith("libinventory.so: not found in ")),
    ("doctor isolated", ["--config-dir", isolated, "--plugin-path", plugins, "doctor", "echo",
                         "--json"], {"QXA_ISOLATE": "echo"}, 0, doctor_shape,
     lambda d: part(d, "plugin")["isolated"]
     and [(m["flag"], m["setting"], m["file"] is None) for m in part(d, "plugin")["marked_by"]]
     == [("isolated", "QXA_ISOLATE", True), ("isolated", None, False)]
     and part(d, "plugin")["marked_by"][1]["file"] == os.path.join(isolated, "qxprv32.ini")),
    ("doctor sandboxed", ["--config-dir", isolated, "--plugin-path", plugins, "doctor", "hwsrc",
                          "--json"], {"QXA_SANDBOX": "hwsrc"}, 0, doctor_shape,
     lambda d: part(d, "plugin")["isolated"] and part(d, "plugin")["sandboxed"]
     and [(m["flag"], m["setting"]) for m in part(d, "plugin")["marked_by"]]
     == [("sandboxed", "QXA_SANDBOX")]),
    ("doctor with an ignored setting", ["doctor", "echo", "--json"],
     {"QXA_PLUGIN_PATH": "rel:" + plugins, "QXA_CONFIG_DIR": samples}, 0, doctor_shape,
     lambda d: d["ignored_settings"] == [
         'QXA_PLUGIN_PATH entry "rel" ignored: not an absolute directory']),
]

failed = 0
for what, args, settings, status, check_shape, check_values in rows:
    env = {k: v for k, v in os.environ.items() if not k.startswith("QXA_")}
    env.update(settings)
    run = subprocess.run([qxadb] + args, env=env, capture_output=True, timeout=60)
    try:
        assert run.returncode == status, f"exit status {run.returncode}, want {status}"
        doc = json.loads(run.stdout.decode("utf-8"))
        check_shape(doc)
        assert check_values(doc), "values not as expected"
        print(f"ok: {what}")
    except (AssertionError, ValueError, StopIteration) as e:
        failed = 1
        print(f"FAIL: {what}: {e}\n{run.stdout.decode('utf-8', 'replace')}"
              f"{run.stderr.decode('utf-8', 'replace')}")
sys.exit(failed)
