/*
 * Builds two sets of texts: the blocks to be inserted and the host lines they are placed behind.
 * The blocks go through block(), which frames them with line feeds, while the anchors go through
 * indented(), which adds none. Each set is built at its first request and then shared by reference
 * for the rest of the process.
 */
#include "installer/snippets.hpp"

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace qv::installer {

namespace {

struct Line {
    std::size_t blanks;  // leading blanks
    // The view owns no characters. The entries below point at string literals, which outlive the
    // table.
    std::string_view text;
};

// A block of whole lines; it begins with a line feed, so its first line is
// empty, and every line ends with a line feed.
std::string block(std::initializer_list<Line> lines) {
    // A single entry {4, "x"} gives a line feed, four blanks, x and a line feed. The leading line
    // feed ends whatever line the block is put behind, even if that line had no line feed of its
    // own.
    std::string out = "\n";
    for (const Line& line : lines) {
        out.append(line.blanks, ' ');
        out.append(line.text);
        out += '\n';
    }
    return out;
}

std::string indented(std::size_t blanks, std::string_view text) {
    return std::string(blanks, ' ').append(text);
}

}  // namespace

const Snippets& snippets() {
    // The blocks fill the fields of Snippets by position. All four fields are strings, so two
    // blocks in the wrong order would still compile and go to the wrong places.
    static const Snippets all{
        block({
            {44, R"(<option value="Quorvex">Quorvex</option>)"},
        }),
        block({
            {36, R"(<div id="quorvex_container" class="hidden">)"},
            {40, R"(<select id="option_menu_quorvex" name="option_menu_quorvex" >)"},
            {44, R"(<option value="" disabled selected>Select a Quorvex option:</option>)"},
            {44, R"(<option value="Quorvex on Low">Quorvex on Low</option>)"},
            {44, R"(<option value="Quorvex on High">Quorvex on High</option>)"},
            {40, "</select>   "},
        }),
        block({
            {0, "toggleQuorvexOptions();"},
        }),
        block({
            {0, "function toggleQuorvexOptions() {"},
            {4, "var strategyDropdown = document.getElementById('option_menu_strategy');"},
            {4, "var quorvexContainer = document.getElementById('quorvex_container'); "},
            {4, "var quorvexDropdown = document.getElementById('option_menu_quorvex'); "},
            {0, ""},
            {4, "// Add event listener to the strategy dropdown"},
            {4, "strategyDropdown.addEventListener('change', function () {"},
            {8, "if (this.value === 'Quorvex') {"},
            {12, "quorvexContainer.classList.remove('hidden');"},
            {12, "quorvexDropdown.setAttribute('required', 'required'); // Make dropdown required"},
            {8, "} else {"},
            {12, "quorvexContainer.classList.add('hidden');"},
            {12, "quorvexDropdown.removeAttribute('required'); // Remove dropdown required attribute"},
            {12, R"(quorvexDropdown.value = ""; // Reset dropdown value)"},
        }),
    };
    return all;
}

const Anchors& anchors() {
    // These too are matched to their fields by position. Blanks are part of the text: the first
    // anchor ends with one, and the second starts with 40 where the others start with none. The
    // two literals of the second anchor join into one line.
    static const Anchors all{
        indented(0, R"(<option value="Zephyrine">Zephyrine</option> )"),
        indented(40, R"(<input type="number" id="lumiora_center_input" name="lumiora_center" )"
                     R"(placeholder="Your lucky number" min="1" max="36">)"),
        indented(0, "toggleQuadrelleOptions();"),
        indented(0, R"(lumioraInput.value = "";)"),
    };
    return all;
}

}  // namespace qv::installer
