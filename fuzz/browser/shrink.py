"""Shrinks a finding: the smallest template tree and value that still show it.

First whole productions go (the children of every list, from the top down), then single
leaves, then pieces of the value, each step kept only when the finding still shows.
`still(tree, value)` answers that; the budget bounds the number of questions.
"""
import copy

from grammar import Slot, flatten


class Budget(Exception):
    pass


def _lists(tree, path=()):
    """Paths of every list in the tree, parents before children."""
    out = [path]
    for i, child in enumerate(tree):
        if isinstance(child, list):
            out += _lists(child, path + (i,))
    return out


def _at(tree, path):
    for i in path:
        tree = tree[i]
    return tree


def shrink(tree, value, still, max_checks=150):
    """(tree, value, questions asked). `still` may raise Budget to stop early; the smallest
    case seen to show the finding is returned then too."""
    best = {"tree": tree, "value": value, "checks": 0}

    def ask(t, v):
        if best["checks"] >= max_checks:
            raise Budget()
        best["checks"] += 1
        if still(t, v):
            best["tree"], best["value"] = t, v
            return True
        return False

    try:
        tree = _shrink_tree(tree, value, ask)
        tree = _shrink_leaves(tree, value, ask)
        value = _shrink_value(tree, value, ask)
        _trim_texts(tree, value, ask)
    except Budget:
        pass
    return best["tree"], best["value"], best["checks"]


def _shrink_tree(tree, value, ask):
    changed = True
    while changed:
        changed = False
        for path in _lists(tree):
            i = 0
            while True:
                node = _at(tree, path) if _valid(tree, path) else None
                if node is None or i >= len(node):
                    break
                cand = copy.deepcopy(tree)
                del _at(cand, path)[i]
                if slots_left(cand) and ask(cand, value):
                    tree, changed = cand, True
                else:
                    i += 1
    return tree


def _valid(tree, path):
    try:
        node = _at(tree, path)
    except (IndexError, TypeError):
        return False
    return isinstance(node, list)


def _shrink_leaves(tree, value, ask):
    leaves = flatten(tree)
    i = 0
    while i < len(leaves):
        cand = leaves[:i] + leaves[i + 1:]
        if slots_left(cand) and ask(cand, value):
            leaves = cand
        else:
            i += 1
    return leaves


def _trim_texts(leaves, value, ask):
    """Literal texts one character shorter at either end, while the finding still shows."""
    leaves = list(leaves)
    for i in range(len(leaves)):
        while isinstance(leaves[i], str) and len(leaves[i]) > 1:
            for cut in (leaves[i][1:], leaves[i][:-1]):
                cand = leaves[:i] + [cut] + leaves[i + 1:]
                if ask(cand, value):
                    leaves = cand
                    break
            else:
                break
    return leaves


def _shrink_value(tree, value, ask):
    size = max(1, len(value) // 2)
    while size >= 1:
        i = 0
        while i < len(value):
            cand = value[:i] + value[i + size:]
            if cand != value and ask(tree, cand):
                value = cand
            else:
                i += size
        size //= 2
    return value


def slots_left(tree):
    return any(isinstance(leaf, Slot) for leaf in flatten(tree))
