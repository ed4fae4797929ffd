import QtQuick

// Keeps the item with the keyboard focus in sight inside a scrolling view:
// whenever the keys or the program move the focus to an item within
// `flickable`'s content, the view scrolls the least that shows the item whole
// (with `margin` around it). A click that gives a control the focus scrolls
// nothing. bringIntoView() does the same for any item, on request.
// Place it anywhere in the same window; it draws nothing.
Item {
    id: follower

    property Flickable flickable: null
    property real margin: 8
    // What covers the view's top edge (a header kept there as the content
    // scrolls under it): an item brought into view stands below it.
    property real topInset: 0

    readonly property Item focused: Window.activeFocusItem

    visible: false
    Accessible.ignored: true

    function inside(item) {
        if (!flickable)
            return false
        for (let p = item; p; p = p.parent) {
            if (p === flickable.contentItem)
                return true
        }
        return false
    }

    // Whether the item took the focus from a click (or got it back when a
    // popup opened from it closed): it is in sight where the agent clicked,
    // and the page must not move under the pointer. Controls and text
    // fields tell how they got the focus; any other item is given it by
    // the keys or by the program.
    function fromPointer(item) {
        const reason = item["focusReason"]
        return reason === Qt.MouseFocusReason || reason === Qt.PopupFocusReason
                || reason === Qt.ActiveWindowFocusReason
    }

    // Scrolls the least that shows `item` whole, but never so far that the
    // top of `keep` (when given: what the agent is pointing at) leaves the
    // view.
    function bringIntoView(item, keep) {
        if (!item || !inside(item) || flickable.contentHeight <= flickable.height)
            return
        const top = item.mapToItem(flickable.contentItem, 0, 0).y
        const bottom = top + item.height
        let y = flickable.contentY
        if (top - margin - topInset < y)
            y = top - margin - topInset
        else if (bottom + margin > y + flickable.height)
            y = bottom + margin - flickable.height
        if (keep && inside(keep))
            y = Math.min(y, keep.mapToItem(flickable.contentItem, 0, 0).y - margin - topInset)
        const maxY = flickable.contentHeight - flickable.height + flickable.originY
        flickable.contentY = Math.max(flickable.originY, Math.min(y, maxY))
    }

    function reveal(item) {
        if (item && !fromPointer(item))
            bringIntoView(item, null)
    }

    onFocusedChanged: reveal(focused)
}
