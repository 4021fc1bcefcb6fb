// Isolated plugins: the loaded ones, made its own by a forked child.
#pragma once

namespace qxacs::isolation {

class Library;

void keep(Library *library);
void drop(Library *library);

}  // namespace qxacs::isolation
