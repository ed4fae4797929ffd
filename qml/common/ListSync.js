.pragma library

// The call engine hands over a whole new list on every change (a value typed,
// a field added, a transcript line recognised). Given to a view as its model,
// such a list makes the view destroy and rebuild every row, which loses the
// focus, the text being typed and the scroll position. These helpers instead
// bring a ListModel in line with the new list and change only what differs,
// so rows that stand for the same entry keep their delegate.
//
// `rowOf(entry)` turns an entry of the list into a row of the model; it must
// give every role the same type each time (a ListModel fixes a role's type on
// its first row).

// Row i stands for entry i: for lists that only grow at the end or change in
// place (the transcript).
function syncByIndex(model, list, rowOf) {
    const n = list ? list.length : 0
    for (let i = 0; i < n; ++i) {
        const row = rowOf(list[i])
        if (i < model.count)
            _update(model, i, row)
        else
            model.append(row)
    }
    if (model.count > n)
        model.remove(n, model.count - n)
}

// A row stands for the entry with the same key (the n-th row with a key for
// the n-th entry with it): entries added or removed anywhere leave the rows of
// the others in place.
function syncByKey(model, list, keyRole, rowOf) {
    const rows = []
    const wanted = {}
    const n = list ? list.length : 0
    for (let i = 0; i < n; ++i) {
        const row = rowOf(list[i])
        rows.push(row)
        const k = row[keyRole]
        wanted[k] = (wanted[k] || 0) + 1
    }

    // Rows whose entry is gone go first, so that what remains needs no moves
    // unless the order itself changed.
    const kept = {}
    for (let i = 0; i < model.count; ) {
        const k = model.get(i)[keyRole]
        if ((kept[k] || 0) < (wanted[k] || 0)) {
            kept[k] = (kept[k] || 0) + 1
            ++i
        } else {
            model.remove(i, 1)
        }
    }

    for (let i = 0; i < n; ++i) {
        const row = rows[i]
        const k = row[keyRole]
        let j = -1
        for (let m = i; m < model.count; ++m) {
            if (model.get(m)[keyRole] === k) {
                j = m
                break
            }
        }
        if (j < 0) {
            model.insert(i, row)
            continue
        }
        if (j !== i)
            model.move(j, i, 1)
        _update(model, i, row)
    }
}

function _update(model, i, row) {
    const current = model.get(i)
    for (const role in row) {
        if (current[role] !== row[role])
            model.setProperty(i, role, row[role])
    }
}
