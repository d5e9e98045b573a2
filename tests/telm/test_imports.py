"""The package's modules import one another downwards only: no cycle, no import hidden inside a
function, and any module can be the first one imported."""

import ast
import pathlib
import subprocess
import sys

import pytest

import telm

PACKAGE_DIR = pathlib.Path(telm.__file__).parent
MODULES = sorted(path.stem for path in PACKAGE_DIR.glob("*.py"))


def is_type_checking_block(node):
    return isinstance(node, ast.If) and "TYPE_CHECKING" in ast.unparse(node.test)


def package_imports(module):
    """(names of the package's modules that `module` imports, those it imports inside a function),
    leaving out imports made for type checkers only."""
    tree = ast.parse((PACKAGE_DIR / f"{module}.py").read_text())
    at_top, in_functions = set(), set()

    def visit(node, in_function):
        if is_type_checking_block(node):
            return
        inside = in_function or isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda))
        found = []
        if isinstance(node, ast.Import):
            found = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.module is not None and node.level == 0:
            found = [node.module] + [f"{node.module}.{alias.name}" for alias in node.names]
        for name in found:
            parts = name.split(".")
            if parts[0] == "telm" and len(parts) > 1 and parts[1] in MODULES and parts[1] != module:
                (in_functions if inside else at_top).add(parts[1])
        for child in ast.iter_child_nodes(node):
            visit(child, inside)

    visit(tree, False)
    return at_top, in_functions


# Every edge, at the top of a module or inside a function alike.
GRAPH = {module: set.union(*package_imports(module)) for module in MODULES if module != "__init__"}


def test_the_package_has_the_modules_this_test_reads():
    assert {"_arguments", "circuit", "gaussian", "mps", "qasm", "param", "gate_methods"} <= set(GRAPH)


def test_the_import_graph_has_no_cycle():
    finished, on_path = set(), []

    def walk(module):
        if module in on_path:
            raise AssertionError("import cycle: " + " -> ".join(on_path[on_path.index(module):] + [module]))
        if module in finished:
            return
        on_path.append(module)
        for imported in sorted(GRAPH[module]):
            walk(imported)
        on_path.pop()
        finished.add(module)

    for module in GRAPH:
        walk(module)


@pytest.mark.parametrize("module", MODULES)
def test_no_module_imports_the_package_inside_a_function(module):
    assert package_imports(module)[1] == set()


def test_the_argument_checks_import_nothing_of_the_package():
    assert GRAPH["_arguments"] == set()


@pytest.mark.parametrize("first", [m for m in MODULES if m != "__init__"])
def test_each_module_imports_first_in_a_fresh_interpreter(first):
    rest = [m for m in MODULES if m not in ("__init__", first)]
    script = "; ".join(f"import telm.{m}" for m in [first, *rest]) + "; import telm; telm.Circuit(1).run(method='mps')"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
