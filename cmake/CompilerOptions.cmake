# Warning and sanitizer flags shared by every target of the project.
add_library(zelmo_options INTERFACE)
target_compile_options(zelmo_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  $<$<BOOL:${ZELMO_WARNINGS_AS_ERRORS}>:-Werror>)

if(ZELMO_SANITIZE)
  # No vptr check: the executable's instrumented copies of inline library code (shared_ptr's
  # release, say) are also what WebKit's uninstrumented libraries call, on objects whose type
  # information lives in those libraries, which the check then reports as invalid.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
