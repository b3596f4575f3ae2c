-- sqlite_regexp.sql: the SQLite example's test, run in the sqlite3 shell with
-- the extension loaded by run_sqlite_script.sh, which compares the whole
-- output, the errors and the exit status with sqlite_regexp.out.  On a table
-- of 3000 generated addresses it prints, for each pattern, the rows REGEXP
-- matches next to the rows plain SQL picks out, with constant patterns and
-- with patterns read from a table; then results of regexp_replace, NUL bytes
-- in the text, NULL arguments, and the errors of bad patterns, after which
-- the shell must go on.
.mode list
.nullvalue NULL

CREATE TABLE person(id INTEGER PRIMARY KEY, email TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
INSERT INTO person
  SELECT i, 'user' || i || '@' || CASE i % 3 WHEN 0 THEN 'example.org' WHEN 1 THEN 'example.com' ELSE 'mail.example.net' END
  FROM n;
INSERT INTO person VALUES (3001, NULL);

-- Rows matched by REGEXP | rows plain SQL finds.
SELECT 'last digit 7', count(*) FILTER (WHERE email REGEXP '^user[0-9]*7@'), count(*) FILTER (WHERE id % 10 = 7) FROM person;
SELECT '.org at the end', count(*) FILTER (WHERE email REGEXP '\.org$'), count(*) FILTER (WHERE id % 3 = 0) FROM person;
SELECT 'four digits', count(*) FILTER (WHERE email REGEXP '^user[0-9][0-9][0-9][0-9]@'), count(*) FILTER (WHERE id >= 1000 AND id < 3001) FROM person;
SELECT 'alternatives', count(*) FILTER (WHERE email REGEXP '@(mail\.)?example\.(com|net)$'), count(*) FILTER (WHERE id % 3 <> 0 AND id < 3001) FROM person;
SELECT 'anywhere', count(*) FILTER (WHERE email REGEXP '12'), count(*) FILTER (WHERE email LIKE '%12%') FROM person;

-- Patterns that change from row to row, each compiled for its own rows.
CREATE TABLE pattern(p TEXT);
INSERT INTO pattern VALUES ('\.org$'), ('^user[0-9]*7@'), ('^user[0-9][0-9][0-9][0-9]@');
SELECT p, count(*) FROM pattern JOIN person ON email REGEXP p GROUP BY p ORDER BY p;
SELECT p, count(*) FROM person CROSS JOIN pattern WHERE email REGEXP p GROUP BY p ORDER BY p;

-- "x REGEXP y" is regexp(y, x).
SELECT 'abc' REGEXP 'b', 'b' REGEXP 'abc', regexp('b', 'abc'), '' REGEXP '^$', '' REGEXP 'a';
SELECT 2026 REGEXP '^[0-9]+$', 20.5 REGEXP '^[0-9]+$';

-- regexp_replace(text, pattern, template).
SELECT regexp_replace('user42@example.org', '([a-z]+)([0-9]+)@', '\2:\1 at ');
SELECT regexp_replace('abc', 'x*', '-');
SELECT regexp_replace('a1b22', '[0-9]+', '<&>');
SELECT regexp_replace('a&b\c', 'b', '[\&\\]');
SELECT regexp_replace(email, '^user([0-9]+)@(.*)$', '\2/\1') FROM person WHERE id IN (1, 2, 3000) ORDER BY id;
SELECT count(*) FROM person WHERE regexp_replace(email, '@.*', '') = 'user' || id;
-- Results longer than the text: two more bytes per digit | plain SQL.
SELECT sum(length(regexp_replace(email, '[0-9]', '<&>'))) - sum(length(email)), sum(2 * length(id)) FILTER (WHERE email IS NOT NULL) FROM person;
-- Both functions are deterministic, so an index may use them.
CREATE INDEX person_user ON person(regexp_replace(email, '@.*', ''));
SELECT id FROM person WHERE regexp_replace(email, '@.*', '') = 'user2999';

-- A NUL byte in the text is an ordinary byte: "a", NUL, "b" and "a", NUL, "b", NUL.
SELECT CAST(x'610062' AS TEXT) REGEXP '^a.b$', hex(regexp_replace(CAST(x'61006200' AS TEXT), 'b.', '[&]'));

-- A NULL argument gives NULL, whatever the other arguments are.
SELECT NULL REGEXP 'a', 'a' REGEXP NULL, NULL REGEXP '(';
SELECT regexp_replace(NULL, 'a', 'b'), regexp_replace('a', NULL, 'b'), regexp_replace('a', 'a', NULL);
SELECT count(*) FROM person WHERE regexp_replace(email, 'x', 'y') IS NULL;

-- Bad patterns are errors carrying the library's message.
SELECT 'x' REGEXP '(';
SELECT regexp_replace('x', 'a**', 'y');
SELECT count(*) FROM person WHERE email REGEXP '[z-a]';
INSERT INTO pattern VALUES ('user1)');
SELECT p, count(*) FROM pattern JOIN person ON email REGEXP p GROUP BY p;
SELECT 'still running', count(*) FROM person WHERE email REGEXP 'example';
