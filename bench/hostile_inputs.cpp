#include "hostile_inputs.h"

#include <cstring>

namespace bench {

std::string hostile_lines(hostile_kind kind, std::size_t bytes) {
    const char *line = kind == hostile_kind::unclosed_comments ? "A = 1 /* x\n"
                       : kind == hostile_kind::plain_lines     ? "A = 123456\n"
                                                               : "A\n";
    const std::size_t length = std::strlen(line);
    std::string text;
    text.reserve(bytes);
    while (text.size() + length <= bytes) text += line;
    return text;
}

std::string vicar_file(const std::string &trailing) {
    constexpr std::size_t FRONT_BYTES = 200;
    std::string front = "LBLSIZE=200  FORMAT='BYTE'  TYPE='IMAGE'  EOL=1  RECSIZE=1  NL=0  NS=1  NB=1  NBB=0  NLB=0";
    front.resize(FRONT_BYTES, '\0');
    return front + trailing;
}

}  // namespace bench
