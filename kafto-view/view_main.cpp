// SPDX-License-Identifier: MIT
// kafto-view: see kafto-view/view.h.
#include "kafto-view/view.h"
#include "system/names.h"

#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Text on its way to a terminal, a line at a time, each line as kafto shows names there:
// control characters as "?", so that a file name in a message or the summary cannot command
// the terminal. The line ends stay.
class TerminalText : public std::streambuf {
  public:
    explicit TerminalText(std::streambuf* to) : to_(to) {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    // A line longer than any message (--raw's pictures sent to a terminal) goes on in pieces,
    // so that it is never held whole.
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        constexpr std::size_t longest_held = 4096;
        for (std::streamsize i = 0; i < n; ++i) {
            const bool end = text[i] == '\n';
            if (!end) line_ += text[i];
            if ((end || line_.size() >= longest_held) && !pass_line(end)) return i;
        }
        return n;
    }

    int sync() override { return pass_line(false) && to_->pubsync() == 0 ? 0 : -1; }

  private:
    bool pass_line(bool with_end) {
        std::string shown = kafto::system::shown_name(line_, true);
        if (with_end) shown += '\n';
        line_.clear();
        const auto size = static_cast<std::streamsize>(shown.size());
        // Line by line, as a terminal takes text: a message is there as soon as it is said.
        return to_->sputn(shown.data(), size) == size && (!with_end || to_->pubsync() == 0);
    }

    std::streambuf* to_;
    std::string line_;
};

} // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    TerminalText out_text(std::cout.rdbuf());
    TerminalText err_text(std::cerr.rdbuf());
    std::ostream terminal_out(&out_text);
    std::ostream terminal_err(&err_text);
    std::ostream& out = kafto::system::is_terminal(1) ? terminal_out : std::cout;
    std::ostream& err = kafto::system::is_terminal(2) ? terminal_err : std::cerr;
    const int status = kafto::view::run_view(args, out, err);
    err.flush();
    return status;
}
