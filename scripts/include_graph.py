#!/usr/bin/env python3
"""Prints the include graph between the folders of src/ and fails when folders include each other.

The build enforces the layers (cmake/layers.cmake: each folder is a target that sees only the folders it names);
this script prints the graph those declarations follow. With --cmake it prints the declarations the includes
need, one qm_layer() line per folder, lowest first: a folder named PUBLIC is included from a header, PRIVATE only
from .cpp files.

A node is a folder of src/, with storage/ and cypher/ split into their subfolders (storage/ holds layers both
below and above id/ and stats/; files directly in storage/ form the node "storage"). Folders deeper than that
belong to their subfolder's node: cypher/eval/functions/ is part of the evaluator. Each folder lists the
folders it includes, and the folders are printed in layers, lowest first: a folder sits one layer above the
highest folder it includes. A loop between folders fails the run (exit 1), with the includes that make it;
the one pair allowed to include each other is types/ and temporal/, which together are the value model.
Within that pair, and everywhere else, no file may reach itself through its own includes.

Only quoted includes that name a file under src/ count; system and third-party headers are ignored.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
SPLIT_FOLDERS = ("storage", "cypher")
ALLOWED_LOOPS = [frozenset({"types", "temporal"})]


def read_includes(root):
    """Maps each source file (path relative to root) to the project files it includes."""
    includes = {}
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, encoding="utf-8") as handle:
                text = handle.read()
            includes[rel] = [m for m in INCLUDE.findall(text) if os.path.isfile(os.path.join(root, m))]
    return includes


def folder_of(path):
    parts = path.split("/")[:-1]
    if not parts:
        return "."
    if parts[0] in SPLIT_FOLDERS:
        return "/".join(parts[:2])
    return parts[0]


def folder_graph(includes):
    """Folder -> {included folder -> [(file, included file)]}, every folder present as a key."""
    graph = defaultdict(lambda: defaultdict(list))
    for source, targets in includes.items():
        source_folder = folder_of(source)
        graph[source_folder]
        for target in targets:
            target_folder = folder_of(target)
            if target_folder != source_folder:
                graph[source_folder][target_folder].append((source, target))
    return graph


def strongly_connected(nodes, edges_of):
    """Tarjan's components on an explicit work list, each as a sorted list. A component comes out after every
    component it reaches."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for start in sorted(nodes):
        if start in index:
            continue
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        work = [(start, iter(sorted(edges_of(start))))]
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges_of(child)))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
    return components


def layers(graph, components):
    """Layer of each folder: 0 for one that includes no other, else one above its highest include."""
    component_of = {member: i for i, component in enumerate(components) for member in component}
    level = {}
    for i, component in enumerate(components):
        below = [level[component_of[t]] for member in component for t in graph[member] if component_of[t] != i]
        level[i] = max(below) + 1 if below else 0
    return {member: level[component_of[member]] for member in graph}


def report(graph):
    """Prints the graph; returns the loops that are not allowed, each as (folders, includes that make it)."""
    nodes = set(graph)
    for targets in list(graph.values()):
        nodes.update(targets)
    for node in nodes:
        graph[node]
    components = strongly_connected(nodes, lambda n: graph[n].keys())
    level = layers(graph, components)
    for number in range(max(level.values()) + 1 if level else 0):
        members = sorted(n for n in level if level[n] == number)
        print(f"layer {number}: {', '.join(members)}")
    for node in sorted(graph):
        if graph[node]:
            print(f"  {node} -> {', '.join(sorted(graph[node]))}")
    bad = []
    for component in components:
        if len(component) < 2 or frozenset(component) in ALLOWED_LOOPS:
            continue
        members = set(component)
        edges = [(s, t, graph[s][t]) for s in component for t in sorted(graph[s]) if t in members]
        bad.append((component, edges))
    return bad


def file_loops(includes):
    """Cycles among files (a header reaching itself through its includes), each as a sorted list."""
    components = strongly_connected(set(includes), lambda f: includes.get(f, []))
    return [c for c in components if len(c) > 1 or c[0] in includes.get(c[0], [])]


def cmake_layers(graph, includes):
    """The qm_layer() declarations of cmake/layers.cmake that the includes need, lowest layer first."""
    from_header = {(folder_of(s), folder_of(t)) for s, targets in includes.items() if s.endswith((".h", ".hpp"))
                   for t in targets}
    nodes = set(graph)
    for targets in list(graph.values()):
        nodes.update(targets)
    components = strongly_connected(nodes, lambda n: graph[n].keys())
    level = layers(graph, components)
    lines = []
    for node in sorted(nodes, key=lambda n: (level[n], n)):
        public = sorted(t for t in graph[node] if (node, t) in from_header)
        private = sorted(t for t in graph[node] if (node, t) not in from_header)
        line = f"qm_layer({node}"
        if public:
            line += " PUBLIC " + " ".join(public)
        if private:
            line += " PRIVATE " + " ".join(private)
        lines.append(line + ")")
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=os.path.join(here, "..", "src"), help="source tree (src/)")
    parser.add_argument("--cmake", action="store_true", help="print the qm_layer() declarations the includes need")
    args = parser.parse_args()
    root = os.path.normpath(args.root)
    if not os.path.isdir(root):
        print(f"include_graph: no folder {root}", file=sys.stderr)
        return 2
    includes = read_includes(root)
    if args.cmake:
        print("\n".join(cmake_layers(folder_graph(includes), includes)))
        return 0

    failed = False
    for component, edges in report(folder_graph(includes)):
        failed = True
        print(f"LOOP between folders: {', '.join(component)}", file=sys.stderr)
        for source, target, via in edges:
            print(f"  {source} -> {target}:", file=sys.stderr)
            for source_file, target_file in via:
                print(f"    {source_file} includes {target_file}", file=sys.stderr)
    for component in file_loops(includes):
        failed = True
        print(f"LOOP between files: {', '.join(component)}", file=sys.stderr)
    if failed:
        return 1
    print("no loop between folders but types <-> temporal, the value model")
    return 0


if __name__ == "__main__":
    sys.exit(main())
