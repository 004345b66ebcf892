"""The seeded input files of the benchmarks, made once in a folder and kept there for reruns."""
import os
import random
import shutil
import string

GB = 1000 * 1000 * 1000


def short_chunks(fields, seed):
    """Endless chunks of 2000 lines of `fields` fields of 1 to 12 alphanumeric characters.

    One seed always draws the same lines, so a smaller file is a head of a larger one."""
    rng = random.Random(seed)
    alnum = string.ascii_letters + string.digits
    pool = ["".join(rng.choices(alnum, k=rng.randint(1, 12))) for _ in range(65536)]
    while True:
        yield "\n".join(",".join(rng.choices(pool, k=fields)) for _ in range(2000)) + "\n"


FIRST = ("Anna Ben Carla David Elena Farid Grace Hiro Ines Jonas Kara Luis Maya Nils Olga Pavel "
         "Quinn Rosa Sven Tara Umar Vera Wei Xenia Yusuf Zoe Marie-Claire Jean").split()
LAST = ("Adams Becker Costa Dubois Eriksen Fischer Garcia Hansen Ivanova Jensen Kowalski Larsen "
        "Moreau Novak Okafor Petrov Quispe Rossi Schmidt Tanaka Vargas Weber Xu Yilmaz Zhang "
        "O'Neil").split() + ["van der Berg", "de la Cruz"]
WORDS = ("order shipped late box blue red small large paid due invoice returned customer note "
         "please call after before delivery office back door left right item extra fragile "
         "handle with care signed by reception gate closed open weekend only two three parcels "
         "damaged lid replaced refund pending priority standard express north south east "
         "west").split()
CITIES = ("Springfield Riverton Lakeside Hillcrest Fairview Greenville Oakridge "
          "Kingsport Milton Ashford").split()


def quoted_fields(rng):
    """65536 quoted fields: names, numbers, dates, codes and short text. Of the pool, one field
    in ten holds a comma, one in a hundred a line feed and one in fifty a quote (written "")."""
    def words(lo, hi):
        """`lo` to `hi` words of WORDS."""
        return " ".join(rng.choices(WORDS, k=rng.randint(lo, hi)))

    pool = []
    for i in range(65536):
        kind = rng.choice(("name", "name", "amount", "number", "date", "code", "text", "text"))
        comma, lf, quote = i % 10 == 0, i % 100 == 5, i % 50 == 7
        if lf:  # an address on two lines, or a note on two
            if rng.random() < 0.5:
                text = f"{rng.randint(1, 299)} {rng.choice(WORDS).title()} Street\n" \
                       f"{rng.choice(CITIES)}"
            else:
                text = words(1, 4) + "\n" + words(1, 4)
        elif kind == "name":
            first, last = rng.choice(FIRST), rng.choice(LAST)
            text = f"{last}, {first}" if comma else f"{first} {last}"
        elif kind == "amount":
            cents = rng.randint(0, 99)
            text = (f"{rng.randint(1, 99)},{rng.randint(0, 999):03d}.{cents:02d}" if comma
                    else f"{rng.randint(0, 999)}.{cents:02d}")
        elif kind == "date" and comma:
            text = f"{rng.choice(('Jan', 'Mar', 'May', 'Aug', 'Nov'))} {rng.randint(1, 28)}, " \
                   f"{rng.randint(1990, 2024)}"
        elif kind == "date":
            text = f"{rng.randint(1990, 2024)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"
        elif comma:  # text, whatever the kind drawn
            text = words(1, 3) + ", " + words(1, 3)
        elif kind == "number":
            text = str(rng.randint(0, 10 ** rng.randint(1, 6)))
        elif kind == "code":
            text = f"{rng.choice(('INV', 'ORD', 'SKU'))}-{rng.randint(0, 999999):06d}"
        else:
            text = words(1, 6)
        if quote:
            text = (f'{rng.randint(2, 48)}" {words(1, 2)}' if rng.random() < 0.5
                    else f'{words(1, 2)} "{rng.choice(WORDS)}"')
        pool.append('"' + text.replace('"', '""') + '"')
    return pool


class Store:
    """The data files in `folder`; `scale` divides the sizes asked for (10 with --quick)."""

    def __init__(self, folder, scale):
        """Makes the folder where it does not exist."""
        self.folder, self.scale = folder, scale
        os.makedirs(folder, exist_ok=True)

    def path(self, name):
        """The file `name` in the folder, made or not."""
        return os.path.join(self.folder, name)

    def generate(self, name, megabytes, fields, seed):
        """Lines of `fields` short fields (short_chunks of `seed`), about `megabytes` MB."""
        path = self.path(name)
        target = megabytes * 1000 * 1000 // self.scale
        if os.path.exists(path) and os.path.getsize(path) >= target:
            return path
        chunks = short_chunks(fields, seed)
        with open(path + ".tmp", "w") as f:
            written = 0
            while written < target:
                chunk = next(chunks)
                f.write(chunk)
                written += len(chunk)
        os.replace(path + ".tmp", path)
        return path

    def concatenated(self, name, source, copies):
        """`copies` copies of `source` end to end."""
        path = self.path(name)
        want = os.path.getsize(source) * copies
        if not (os.path.exists(path) and os.path.getsize(path) == want):
            # In 16 MiB pieces: the source may be a 1 GB file; a stop halfway leaves only the .tmp.
            with open(path + ".tmp", "wb") as out, open(source, "rb") as src:
                for _ in range(copies):
                    src.seek(0)
                    shutil.copyfileobj(src, out, 1 << 24)
            os.replace(path + ".tmp", path)
        return path

    def derived(self, name, source, size, change=lambda block: block, prefix=b""):
        """`prefix`, then the first `size` bytes of `source` passed through `change` block by
        block."""
        path = self.path(name)
        # The stamp tells a file made from another source, size or prefix apart.
        stamp = path + ".made-from"
        key = f"{os.path.getsize(source)} {size} {name} {prefix!r}"
        if not (os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == key):
            with open(source, "rb") as src, open(path, "wb") as out:
                out.write(prefix)
                left_over = size
                while left_over > 0:
                    block = src.read(min(left_over, 1 << 24))
                    if not block:
                        break
                    out.write(change(block))
                    left_over -= len(block)
            with open(stamp, "w") as s:
                s.write(key)
        return path

    def generate_quoted(self, name, size, seed):
        """Quote-heavy CSV of about `size` bytes: lines of 5 to 8 fields drawn from
        quoted_fields, every field quoted. Whole records, 2000 at a time: a smaller file of the
        same seed is a head of a larger one, cut at a record's end."""
        path = self.path(name)
        if os.path.exists(path) and os.path.getsize(path) >= size:
            return path
        rng = random.Random(seed)
        pool = quoted_fields(rng)
        with open(path + ".tmp", "w") as f:
            written = 0
            while written < size:
                chunk = "\n".join(",".join(rng.choices(pool, k=rng.randint(5, 8)))
                                  for _ in range(2000)) + "\n"
                f.write(chunk)
                written += len(chunk.encode())
        os.replace(path + ".tmp", path)
        return path

    def head(self, name, source, size):
        """The first `size` bytes of `source` and the rest of the line they end in."""
        path = self.path(name)
        # A line of the data is at most 8 * 13 bytes, so a longer file is not this head.
        if not (os.path.exists(path) and size <= os.path.getsize(path) <= size + 104):
            with open(source, "rb") as src, open(path + ".tmp", "wb") as out:
                out.write(src.read(size) + src.readline())
            os.replace(path + ".tmp", path)
        return path

    def grown(self, name, source, size):
        """About `size` bytes of the data of `source`: a head of it, or copies of it end to
        end."""
        if size <= os.path.getsize(source):
            return self.head(name, source, size)
        return self.concatenated(name, source, round(size / os.path.getsize(source)))
