#!/usr/bin/env bash
# The fuzz seeds kept in the tree are the ones make_corpus writes now from
# the tests' streams and cases: it writes them afresh into a temporary
# folder, and every seed missing from the corpus, left over in it or of
# other bytes fails the test by name. A stream case added, changed or
# renamed reaches the fuzzers only once the corpus is written again.
#   corpus_test.sh MAKE_CORPUS CORPUS
set -euo pipefail
make_corpus=${1:?usage: corpus_test.sh make_corpus corpus}
corpus=${2:?usage: corpus_test.sh make_corpus corpus}
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT

"$make_corpus" "$fresh"

# Seeds: the files under a folder, as target/name, one a line, sorted.
seeds() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }

differences=$(
  LC_ALL=C comm -23 <(seeds "$fresh") <(seeds "$corpus") | sed 's/^/missing from fuzz\/corpus: /'
  LC_ALL=C comm -13 <(seeds "$fresh") <(seeds "$corpus") | sed 's/^/in fuzz\/corpus but no longer written: /'
  LC_ALL=C comm -12 <(seeds "$fresh") <(seeds "$corpus") | while IFS= read -r seed; do
    cmp -s "$fresh/$seed" "$corpus/$seed" || echo "other bytes than make_corpus writes: $seed"
  done
)
if [[ -n $differences ]]; then
  echo "$differences"
  echo "fuzz/corpus/ is not what make_corpus writes now. Write it again with"
  echo "    make corpus"
  echo "and commit fuzz/corpus/ with the change that moved it."
  exit 1
fi
echo "fuzz/corpus/: $(seeds "$corpus" | wc -l) seeds, each as make_corpus writes it"
