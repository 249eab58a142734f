#!/usr/bin/python3
"""scripts/check-layers passes on the real tree and fails on each kind of upward include
injected into a copy of it."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-layers"

# (what it shows, file under src/ that gets the line, the line, text the report must hold)
CASES = [
    ("angle-bracket include of a higher layer", "model/convert_error.hpp",
     "#include <service/job_manager.hpp>", "model includes service/job_manager.hpp"),
    ("'../' include of a higher layer", "engine/frames/frame_ops.cpp",
     '#include "../../pipeline/compose.hpp"', "engine/frames includes ../../pipeline/compose.hpp"),
    ("render room including the render engine", "render/geometry/tessellator.cpp",
     '#include "render/render_engine.hpp"', "render/engine is above it"),
    ("upward include found beside the includer", "render/mesh_cache.cpp",
     '#include "render_engine.hpp"', "render includes render_engine.hpp"),
    ("room including a room on its own level", "render/cpu/cpu_renderer.cpp",
     '#include "../gpu/gpu_renderer.hpp"', "render/gpu is beside it"),
    ("bottom room including a render module", "render/renderer.hpp",
     "#  include <render/mesh_cache.hpp>", "render/base includes render/mesh_cache.hpp"),
]


def run(src: pathlib.Path):
    return subprocess.run([sys.executable, str(SCRIPT), str(src)], capture_output=True, text=True,
                          timeout=120)


def main() -> int:
    failures = []
    real = run(ROOT / "src")
    if real.returncode != 0:
        failures.append(f"the real tree fails:\n{real.stderr}")
    with tempfile.TemporaryDirectory() as tmp:
        src = pathlib.Path(tmp) / "src"
        shutil.copytree(ROOT / "src", src)
        for name, relative, line, expected in CASES:
            path = src / relative
            original = path.read_text(encoding="utf-8")
            path.write_text(original + "\n" + line + "\n", encoding="utf-8")
            result = run(src)
            path.write_text(original, encoding="utf-8")
            if result.returncode == 0:
                failures.append(f"{name}: passed ({line} in src/{relative})")
            elif expected not in result.stderr or f"src/{relative}:" not in result.stderr:
                failures.append(f"{name}: the report does not name it:\n{result.stderr}")
        copy = run(src)
        if copy.returncode != 0:
            failures.append(f"the restored copy fails:\n{copy.stderr}")
    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print(f"check-layers: real tree passes, {len(CASES)} injected cases fail")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
