// What a screen reader is told about the window, recorded per frame, and what a reader asks of
// it. The host's accessibility bridge hands each frame's record to the desktop's accessibility
// service; tests read a page from it as such a reader would.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/drawing/paint.hpp"
#include "app/host/reader_action.hpp"

namespace loader::app::a11y {

enum class Role : std::uint8_t {
  Button,
  Link,
  Label,
  Heading,
  ProgressIndicator,
  Selectable,
  Switch,
  Slider,
  ComboBox,
  TextField,
  PasswordField,
  Image,
  Dialog,
  Notice,    // a message that comes and goes by itself
  PageTab,   // a sidebar entry, which shows its page
  PageTabs,  // the sidebar's list of pages
  Page,      // the page shown, holding its widgets
  Group,     // widgets named together: a character's card, a row of choices
  Choice,    // one of a group's choices, of which one is chosen (a segment)
  List,      // items to choose among, one under another, each a Selectable
  Grid,      // items to choose among in rows and columns (tiles: Down moves a row), each a Selectable
};

// The values a slider takes (none when `low == high`).
struct Range {
  double low = 0, high = 0, step = 0;
  bool operator==(const Range&) const = default;
};

struct Node {
  Role role;
  std::string name;
  // A slider's or a progress indicator's number, a field's text (a password field's as bullets,
  // one a character), a combo box's choice.
  std::string value;
  std::string description;  // what more a reader is told of it (a file chooser's row: folder or file)
  bool selected = false;
  bool enabled = true;
  bool focused = false;   // the keyboard's place: Enter or Space acts on it
  bool shown = true;      // not scrolled or clipped out of sight
  bool expanded = false;  // a combo box with its list open (the list's items are its nodes)
  bool busy = false;      // a dialog waiting for an answer
  int caret = -1;         // a text field's caret, in characters; -1 for anything else
  // A text field's selected characters, from the first to the one after the last (none: equal).
  int selection_start = -1, selection_end = -1;
  int level = 0;                 // a heading's level: 1 a page's or a dialog's, 2 a part's
  std::uint32_t told_times = 0;  // a notice's: each new count tells the same words again
  // A text field taking the typing: a running count of the characters the keyboard typed, up to
  // this frame (count_typing); 0 for anything else.
  std::uint32_t typed = 0;
  // The nodes whose words name this one (a control's row title; a card's heading and state), by
  // their places in the record.
  std::vector<int> labels;
  // The nodes whose words describe it (a control's row hint), by their places in the record.
  std::vector<int> described_by;
  Rect rect;  // where the widget lies, for pointing at it
  // A text field's characters: the left edge of each and the text's end, on the line from
  // `text_top` to `text_bottom`.
  std::vector<float> character_edges;
  float text_top = 0, text_bottom = 0;
  // The toolkit's ids of a control (0 for anything that takes no action) and of its window,
  // through which the keyboard and readers reach it.
  std::uint32_t id = 0;
  std::uint32_t window = 0;
  // The node it lies in (a dialog, the page, a group) by its place in the frame's record, or
  // -1 for the window itself.
  int parent = -1;
  Range range;
  bool operator==(const Node&) const = default;
};

// A widget that acts (a button, a field, a tab, ...), where the keyboard stops. Every other
// node is text or a container: not focused, no action.
bool is_control(Role role);

// Adds a node for the widget just laid out (its rectangle is the toolkit's last item, in sight
// or not) to the current frame's record; a new frame starts a new record. Does nothing without
// a context.
void record(Role role, std::string_view name, std::string_view value = {}, bool selected = false,
            bool enabled = true);
// A node at `rect` in the current window that is painted rather than laid out (a picture's
// words), or a control `id` that is not laid out this frame (out of sight).
void record_at(Role role, std::string_view name, Rect rect, std::uint32_t id = 0, bool selected = false,
               bool enabled = true);
// A slider just laid out, with the values it takes.
void record_slider(std::string_view name, std::string_view value, Range range);
// A text field just laid out, with its caret while it takes the typing.
void record_text_field(std::string_view name, std::string_view text, bool password);
// The text field recorded last holds `text` as it is told, with the caret at its end and nothing
// selected: what the field holds from the next frame on.
void show_last_as_typed(std::string_view text);
// A combo box `id` at `rect` showing `value`; while its list is open the nodes recorded until
// `end_group` are its list's.
void record_combo(std::string_view name, std::string_view value, Rect rect, std::uint32_t id, bool open);
// Names the node recorded last otherwise than its words (a button whose word alone is said of
// several), or tells a reader more of it.
void name_last(std::string_view name);
void describe_last(std::string_view description);
// The heading recorded last is of that level (1: a page's or a dialog's, 2: a part's).
void level_last(int level);
// Where the next node goes in the record, and the node recorded last (-1 when none).
std::size_t next_place();
int last_place();
// The controls recorded from `first` on are described by `description` (their row's hint and
// value) where they tell nothing more of their own, and named by node `label` (their row's
// title; -1: none) where readers say it with their own words (a button) or it is theirs (a combo
// box), as a desktop toolkit's row ties its words to its controls. An open combo box's items
// keep their own words alone.
// The hint's own words, when they are shown (`hint`: their place; -1: none), describe the
// controls it is given to, so that readers take them as the controls' and not as loose text.
// A group of choices named as the row is named by the title.
void tie_controls(std::size_t first, int label, std::string_view description, int hint = -1);
// The controls recorded from `first` on keep the description they had as the keyboard came to
// them for as long as it stays on them: a figure in it that changes by itself (the free space on
// a drive) is read with the control, not again at each change under the keyboard.
void keep_description_under_keyboard(std::size_t first);
// The notice recorded last has been asked for `times` times (a refusal said again at each
// Return): each time it is told as a new one.
void told_times_last(std::uint32_t times);
// The innermost group open (a dialog) waits for an answer; or tells readers more of itself; or
// is named by the words of the nodes at those places (a card by its heading and its state).
void group_busy();
void describe_group(std::string_view description);
void label_group(std::initializer_list<int> labels);
// The innermost group open takes that name (words its nodes only show once laid out).
void name_group(std::string_view name);
// The innermost group open stands beside the page it is drawn on, for readers: a card whose words
// are its own, which a reader entering the page would otherwise read among the page's own words,
// line by line across the cards beside each other. Still the page's for its tab's words.
void group_beside_page();
// News readers are told as notifications, for a course of work (`course` names it): each new
// `stage` while it runs, and `ending` once it has ended (no stage after one). Each stays in the
// record, at `rect`, for a few seconds: long enough for a bridge that takes frames at its own
// pace, and gone before the next. `quiet`: the course is followed but nothing told this frame
// (the control with the keyboard tells it by its own name).
void record_news(std::string_view course, std::optional<std::string_view> stage, std::string_view ending,
                 Rect rect, bool quiet = false);
// The control recorded last carries on the work of `work` (the big Play button a start begun
// anywhere): a control that hands its work to it (`hands_work_to`) and goes away while the
// keyboard is on it, with no control taking its place, or is greyed out under the keyboard,
// hands the keyboard to it.
void carries_work(std::string_view work);
void hands_work_to(std::string_view work);
// A group of the nodes recorded until `end_group`. Without a rectangle it lies where they lie,
// and shows while any of them does.
void begin_group(Role role, std::string_view name, std::optional<Rect> rect = std::nullopt);
void end_group();

// --- What readers ask ----------------------------------------------------------------------

// A reader's click, focus or edit of a control, as the bridge hands it over.
using host::ReaderAction;
using host::TextEdit;
// A Select leaves the text as it is.
void apply_text_edit(std::string& text, const TextEdit& edit);

// Queued in the order readers asked; each is done, in that order, by the frames that follow.
void queue_reader_action(ReaderAction action);
// Run before the frame draws: its edits go to their widgets as they are laid out, and the next
// click (one a frame: the toolkit activates one widget a frame) activates its control in the
// next frame, as the keyboard would, with the keyboard's place moved to it. True while more
// wait for later frames.
bool run_reader_actions();
// The reader's edits of the text field `id` for this frame, in order; taken once.
std::vector<TextEdit> take_text_edits(std::uint32_t id);
// The selection a reader asked of the text field `id` (a Select edit), once the field takes the
// typing: a reader's selection moves the keyboard to the field, and is made there within a few
// frames or not at all.
std::optional<TextEdit> take_selection(std::uint32_t id, bool typing);
// The number a reader asked the slider just laid out to take (an edit that is no number is
// dropped); taken once.
std::optional<double> take_value();

// Tab and Shift+Tab move the keyboard to the next or previous control in the record's order
// (only the open dialog's while one is open), coming round at the ends; a text field reached
// so takes the typing. A control the keyboard was on that left the record hands the keyboard
// to the control that took its place, or else to the one that carries on its work. The control the keyboard
// moves to is scrolled into sight, as the toolkit's own moves are. Run after the frame is drawn; the
// toolkit's own Tab, which reaches only text fields and sliders within one area, is set aside.
void settle_keyboard();

// Left and Right move the keyboard among the controls recorded from `first` on (the list of
// pages, one under another) as Up and Down do, ringed, stopping at the ends: readers tell a page
// tab's keys as Left and Right.
void arrows_move_along(std::size_t first);

// Escape pressed in this frame without modifiers that no dialog, open list or text field took:
// the page's to cancel what it has open (an inline confirmation). The toolkit lets go of the
// keyboard on it; that is undone, so that Escape with nothing to cancel leaves the keyboard where
// it was. Run before the frame draws, after run_reader_actions.
void take_escape();
// The Escape take_escape found in this frame for the page, if any.
bool escape_for_page();

// Counts the characters the keyboard hands this frame, which the field taking the typing takes
// as it is laid out: readers are told each as an insert of its own, however many came in a
// frame. Run before the frame draws.
void count_typing();
// The running count of the characters the keyboard typed, up to this frame.
std::uint32_t typed_count();

// The nodes of the frame drawn last (or being drawn), in drawing order.
std::span<const Node> frame_nodes();
// The first node of that role and name, if any.
const Node* find(Role role, std::string_view name);

}  // namespace loader::app::a11y
