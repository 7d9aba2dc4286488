# Writes OUT, a C++ source holding every numbered script of DIR (NNN_what.sql) as text, in the
# order of its number, so that a program carries the scripts of the schema it was built for.
# NAMESPACE (default data::schema) holds the generated scripts(), declared in HEADER (default
# data/tarvelo_schema.h); FROM names DIR in the comment.
if(NOT HEADER)
  set(HEADER "data/tarvelo_schema.h")
endif()
if(NOT NAMESPACE)
  set(NAMESPACE "data::schema")
endif()
if(NOT FROM)
  set(FROM "erp/sql/tarvelo")
endif()
file(GLOB scripts "${DIR}/[0-9][0-9][0-9]_*.sql")
list(SORT scripts)
set(body "")
set(previous -1)
foreach(script ${scripts})
  get_filename_component(name ${script} NAME)
  string(SUBSTRING "${name}" 0 3 digits)
  math(EXPR number "${digits}")
  if(number EQUAL previous)
    message(FATAL_ERROR "two schema scripts numbered ${digits}")
  endif()
  set(previous ${number})
  file(READ ${script} text)
  string(FIND "${text}" ")tarvelo_sql\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} holds the text that ends its literal")
  endif()
  string(APPEND body "        {${number}, \"${name}\", R\"tarvelo_sql(${text})tarvelo_sql\"},\n")
endforeach()
file(WRITE "${OUT}.new" "// Generated from ${FROM} by cmake/EmbedSqlScripts.cmake; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

using data::schema::Script;

const std::vector<Script>& scripts() {
    static const std::vector<Script> all = {
${body}    };
    return all;
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
