// pelorand: reads tokens of decimal digits from pelorand.inp in the working
// directory and writes to pelorand.out, for each token, its digit profile and
// "1" when it uses 3 to 6 different digits about evenly, or "-1" otherwise.
// Arguments and the environment are ignored.

#include <string>

#include "batch.h"
#include "platform/platform.h"

namespace {

// The program's name and version where `what pelorand` and
// `strings pelorand | grep '@(#)'` find them: it takes no arguments to ask.
[[gnu::used]] const char ident[] = "@(#)pelorand " PELORAND_VERSION;

constexpr const char* input_name = "pelorand.inp";
constexpr const char* output_name = "pelorand.out";

// One line on standard error: "pelorand: <file>: <reason>".
void report(const char* file, const std::string& reason) {
    sys_report(std::string("pelorand: ") + file + ": " + reason + "\n");
}

}  // namespace

int main() {
    sys_keep_standard_files();
    sys_write_faults_as_errors();

    // The output is opened without emptying it, so that an output that turns
    // out to be the input itself is refused with both files untouched. It is
    // still created or emptied before anything is read, and also when the
    // input cannot be opened.
    int input_error = sys_open_input(input_name);
    int output_error = sys_open_output(output_name);
    if (input_error == 0 && output_error == 0 && sys_same_file(sys_input, sys_output)) {
        report(output_name, "is the same file as " + std::string(input_name));
        return 1;
    }
    if (output_error == 0) output_error = sys_empty_file(sys_output);
    if (input_error != 0) report(input_name, sys_reason(input_error));
    if (output_error != 0) report(output_name, sys_reason(output_error));
    if (input_error != 0 || output_error != 0) return 1;

    batch_options options;
    options.text = sys_text;
    batch_result result = run_batch(sys_input, sys_output, options);
    if (result.output_error == 0) result.output_error = sys_close(sys_output);

    if (result.count_out_of_range) report(input_name, "token count out of range");
    if (result.input_truncated) report(input_name, "file truncated while it was read");
    if (result.input_error != 0) report(input_name, sys_reason(result.input_error));
    if (result.output_error != 0) report(output_name, sys_reason(result.output_error));
    bool failed =
        result.count_out_of_range || result.input_truncated || result.input_error != 0 || result.output_error != 0;
    return failed ? 1 : 0;
}
