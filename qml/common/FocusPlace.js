.pragma library

// Where the keyboard focus rests, for the places that decide whether to take
// it: within(Window.activeFocusItem, Overlay.overlay) says an open popup holds
// the keys (what is on top keeps them).
function within(item, ancestor) {
    for (let it = item; it && ancestor; it = it.parent) {
        if (it === ancestor)
            return true
    }
    return false
}
