/*
 * Hands the command line to murlowen::run and returns its exit code.
 */
#include "program/app.hpp"

int main(int argc, char** argv) {
  return murlowen::run(argc, argv);
}
