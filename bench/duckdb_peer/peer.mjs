#!/usr/bin/env node
// gridmean's job written with DuckDB, as a DuckDB user would write it from the
// README: a yardstick for gridmean's speed, not a replacement for it.
//
//   node bench/duckdb_peer/peer.mjs RECORDS.csv [--data DIR] [--out DIR] [--threads N] [--verbose]
//
// Reads the 108 monthly files PM_Jorv_<domain>1KM.<yyyymm>.csv from --data
// (default: the working folder) and the record table RECORDS.csv, and writes
// into --out (default: the working folder)
//   summary.csv     idnumber,GridX,GridY,<one mean per value column>
//   <column>.csv    id,YY_in,MM_in,YY_out,MM_out,t1..t36: the window as given,
//                   then the values of its months inside 2000-01..2002-12
// one row per located record, in the order of the record table. Plain CSV,
// not gridmean's fixed-width text: the same content, not the same bytes.
//
// What it does as gridmean does: the spherical Lambert conformal conic
// projection (radius 6370000 m, parallels 30/60, origin 37/-120.5, pi taken
// as 3.1415926535, latitude and longitude read as 4-byte reals), the domains
// tried SFBA, SAC, LA, the cell index truncated from km - origin + 1, records
// given by cell (GridX, GridY, which.bb) when the table has no latitude and
// longitude, the window clipped to 2000-01..2002-12 (a start year before 2000
// starts at 2000-01), values held as 4-byte reals and floored to 1.0e-30, a
// month in which a listed cell has no line counted as 0.0, a cell listed in no
// month of its domain never located.
//
// What it leaves out: gridmean's stops and run-time errors on bad content (a
// bad line here is DuckDB's error or a NULL), the slash and semicolon fields,
// a cell listed twice in one file (either line may win here), the summing in
// 4-byte reals (the means here are double averages of the 4-byte values, so
// they agree with gridmean's to float rounding).
import { DuckDBInstance } from '@duckdb/node-api';
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { performance } from 'node:perf_hooks';

function usage(message) {
  if (message) process.stderr.write(`peer.mjs: ${message}\n`);
  process.stderr.write('usage: node peer.mjs RECORDS.csv [--data DIR] [--out DIR] [--threads N] [--verbose]\n');
  process.exit(2);
}

function parseArgs(argv) {
  const o = { records: null, data: '.', out: '.', threads: 2, verbose: false };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => (i + 1 < argv.length ? argv[++i] : usage(`${a} needs a value`));
    if (a === '--data') o.data = value();
    else if (a === '--out') o.out = value();
    else if (a === '--threads') o.threads = Number.parseInt(value(), 10);
    else if (a === '--verbose') o.verbose = true;
    else if (a === '-h' || a === '--help') usage();
    else if (a.startsWith('-')) usage(`unknown option ${a}`);
    else if (o.records === null) o.records = a;
    else usage('one record table only');
  }
  if (o.records === null) usage('no record table given');
  if (!(o.threads >= 1)) usage('--threads needs a whole number from 1');
  return o;
}

// SQL text literal and identifier.
const lit = (s) => `'${String(s).replaceAll("'", "''")}'`;
const ident = (s) => `"${String(s).replaceAll('"', '""')}"`;

const FIRST_YEAR = 2000;
const NAME = 'PM_Jorv_([A-Z]+)1KM\\.([0-9]{4})([0-9]{2})\\.csv$';
const MONTHS = 36; // 2000-01 .. 2002-12
const DOMAINS = [
  // name, x and y of the grid origin in km, cells in x and y
  ['SFBA', -189, 25, 100, 108],
  ['SAC', -113, 145, 80, 64],
  ['LA', 167, -371, 136, 88],
];

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const data = path.resolve(o.data);
  const out = path.resolve(o.out);
  const records = path.resolve(o.records);

  // All 108 monthly files, as gridmean insists: the glob below would
  // quietly take fewer.
  const missing = [];
  for (let t = 0; t < MONTHS; ++t) {
    const stamp = `${FIRST_YEAR + Math.floor(t / 12)}${String(t % 12 + 1).padStart(2, '0')}`;
    for (const [name] of DOMAINS) {
      const file = path.join(data, `PM_Jorv_${name}1KM.${stamp}.csv`);
      if (!fs.existsSync(file)) missing.push(file);
    }
  }
  if (missing.length) throw new Error(`${missing.length} monthly files missing, such as ${missing[0]}`);

  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  const started = performance.now();
  let last = started;
  const run = async (sql) => {
    await con.run(sql);
    if (o.verbose) {
      const now = performance.now();
      const what = sql.trim().split(/\s+/).slice(0, 3).join(' ');
      process.stderr.write(`peer.mjs: ${((now - last) / 1000).toFixed(3)} s  ${what}\n`);
      last = now;
    }
  };
  const rows = async (sql) => (await con.runAndReadAll(sql)).getRowObjects();
  await run(`SET threads = ${o.threads}`);

  // The value columns are named by the monthly files' header (the last file's,
  // as gridmean does); the first two columns are the cell indices.
  const lastFile = path.join(data, 'PM_Jorv_LA1KM.200212.csv');
  const header = await rows(`DESCRIBE SELECT * FROM read_csv(${lit(lastFile)}, header = true)`);
  const names = header.map((r) => r.column_name);
  if (names.length < 3) throw new Error(`${lastFile}: fewer than three columns`);
  const values = names.slice(2);

  // Every monthly file, its domain, year and month from its name. The
  // values as 4-byte reals, floored to 1.0e-30 (NaN included).
  const columns = [`'GridX': 'INTEGER'`, `'GridY': 'INTEGER'`]
    .concat(values.map((v) => `${lit(v)}: 'FLOAT'`))
    .join(', ');
  const floor = (v) => `CASE WHEN isnan(${ident(v)}) OR ${ident(v)} <= 1.0e-30::FLOAT THEN 1.0e-30::FLOAT ` +
    `ELSE ${ident(v)} END AS ${ident(v)}`;
  await run(`
    CREATE TABLE monthly AS
    SELECT d AS domain, (y::INTEGER - ${FIRST_YEAR}) * 12 + m::INTEGER - 1 AS t,
           GridX AS ix, GridY AS iy, ${values.map(floor).join(', ')}
    FROM (SELECT *, regexp_extract(filename, ${lit(NAME)}, 1) AS d, regexp_extract(filename, ${lit(NAME)}, 2) AS y,
                 regexp_extract(filename, ${lit(NAME)}, 3) AS m
          FROM read_csv(${lit(path.join(data, 'PM_Jorv_*1KM.*.csv'))}, header = true,
                        columns = {${columns}}, filename = true))
    WHERE d IN ('SFBA', 'SAC', 'LA') AND y IN ('2000', '2001', '2002')`);

  // One row per cell listed in some month of its domain, value column k as
  // the list v<k> of its 36 months; a month without the cell's line gives 0.0.
  // (Numbered, so that no value column's name can meet another column's.)
  const lists = values.map((v, k) => ({ name: v, list: `v${k + 1}` }));
  await run(`
    CREATE TABLE cells AS
    SELECT domain, ix, iy,
           ${lists.map(({ list }) =>
             `list_transform(range(${MONTHS}), i -> coalesce(${list}[list_position(ts, i)], 0.0::FLOAT)) AS ${list}`)
             .join(', ')}
    FROM (SELECT domain, ix, iy, list(t) AS ts, ${lists.map(({ name, list }) => `list(${ident(name)}) AS ${list}`).join(', ')}
          FROM monthly GROUP BY domain, ix, iy)`);
  await run('DROP TABLE monthly');

  // The record table. By latitude and longitude where it has both, by cell
  // otherwise.
  const recHeader = await rows(`DESCRIBE SELECT * FROM read_csv(${lit(records)}, header = true)`);
  const has = new Set(recHeader.map((r) => r.column_name));
  const byPlace = has.has('latitude') && has.has('longitude');
  const need = ['idnumber', 'year.in', 'month.in', 'year.out', 'month.out']
    .concat(byPlace ? ['latitude', 'longitude'] : ['GridX', 'GridY', 'which.bb']);
  for (const n of need) if (!has.has(n)) throw new Error(`${records}: no column ${n}`);
  const types = {
    idnumber: 'INTEGER', 'year.in': 'INTEGER', 'month.in': 'INTEGER', 'year.out': 'INTEGER',
    'month.out': 'INTEGER', latitude: 'FLOAT', longitude: 'FLOAT', GridX: 'INTEGER', GridY: 'INTEGER',
    'which.bb': 'VARCHAR',
  };
  const recTypes = need.map((n) => `${lit(n)}: ${lit(types[n])}`).join(', ');

  // The projection, in 8-byte reals with gridmean's pi; the cone's constants
  // first, then x and y in metres per record.
  const PI = '3.1415926535::DOUBLE';
  const rad = (deg) => `(${deg} * ${PI} / 180.0)`;
  const tcone = (phi) => `tan(${PI} / 4.0 - ${phi} / 2.0)`;
  const [cone] = await rows(`
    WITH p AS (SELECT ${rad('30.0')} AS phi1, ${rad('60.0')} AS phi2, ${rad('37.0')} AS phi0),
         c AS (SELECT ln(cos(phi1) / cos(phi2)) / ln(${tcone('phi1')} / ${tcone('phi2')}) AS n, * FROM p)
    SELECT n, 6370000.0 * cos(phi1) / (n * pow(${tcone('phi1')}, n)) AS aF,
           6370000.0 * cos(phi1) / (n * pow(${tcone('phi1')}, n)) * pow(${tcone('phi0')}, n) AS rho0
    FROM c`);
  const n = `${cone.n}::DOUBLE`;
  const aF = `${cone.aF}::DOUBLE`;
  const rho0 = `${cone.rho0}::DOUBLE`;
  const index = (metres, origin) => `trunc(${metres} / 1000.0 - (${origin}) + 1.0)`;
  const inside = (cx, cy, nx, ny) => `(${cx} BETWEEN 1 AND ${nx} AND ${cy} BETWEEN 1 AND ${ny})`;

  let place;
  if (byPlace) {
    const cx = DOMAINS.map(([, x0]) => index('x', x0));
    const cy = DOMAINS.map(([, , y0]) => index('y', y0));
    const pick = (what) => 'CASE ' + DOMAINS.map(([name, , , nx, ny], d) =>
      `WHEN ${inside(cx[d], cy[d], nx, ny)} THEN ${what === 'domain' ? lit(name) : (what === 'ix' ? cx[d] : cy[d])}`)
      .join(' ') + ' END';
    place = `
      projected AS (
        SELECT *, rho * sin(theta) AS x, ${rho0} - rho * cos(theta) AS y
        FROM (SELECT *, ${aF} * pow(${tcone(rad('latitude::DOUBLE'))}, ${n}) AS rho,
                     ${n} * (${rad('longitude::DOUBLE')} - ${rad('-120.5')}) AS theta
              FROM rec)),
      placed AS (
        SELECT rn, idnumber, y_in, m_in, y_out, m_out,
               ${pick('domain')} AS domain, ${pick('ix')}::INTEGER AS ix, ${pick('iy')}::INTEGER AS iy
        FROM projected)`;
  } else {
    place = `
      placed AS (
        SELECT rn, idnumber, y_in, m_in, y_out, m_out, "which.bb" AS domain, GridX AS ix, GridY AS iy
        FROM rec
        WHERE ${DOMAINS.map(([name, , , nx, ny]) =>
          `("which.bb" = ${lit(name)} AND ${inside('GridX', 'GridY', nx, ny)})`).join(' OR ')})`;
  }

  // Located records, in the order of the record table: a listed cell and at
  // least one month in the period, with the values of those months. Written
  // out from here as they stand, in that order.
  await run(`
    CREATE TABLE record_table AS
    SELECT ${need.map((c) => ident(c)).join(', ')}
    FROM read_csv(${lit(records)}, header = true, types = {${recTypes}})`);
  await run(`
    CREATE TABLE located AS
    WITH rec AS (
        SELECT rowid AS rn, *, "year.in" AS y_in, "month.in" AS m_in, "year.out" AS y_out, "month.out" AS m_out
        FROM record_table),
      ${place},
      windowed AS (
        SELECT *, CASE WHEN y_in < ${FIRST_YEAR} THEN 0 ELSE (y_in - ${FIRST_YEAR}) * 12 + m_in - 1 END AS first,
               least((y_out - ${FIRST_YEAR}) * 12 + m_out - 1, ${MONTHS - 1}) AS last
        FROM placed WHERE domain IS NOT NULL)
    SELECT w.idnumber, w.y_in, w.m_in, w.y_out, w.m_out, w.ix, w.iy,
           ${lists.map(({ list }) => `list_slice(c.${list}, w.first + 1, w.last + 1) AS ${list}`).join(', ')}
    FROM windowed w JOIN cells c USING (domain, ix, iy)
    WHERE w.last >= w.first
    ORDER BY w.rn`);

  if (o.verbose) {
    const [c] = await rows(`SELECT (SELECT count(*) FROM cells) AS cells, (SELECT count(*) FROM record_table) AS records,
                                   (SELECT count(*) FROM located) AS located`);
    process.stderr.write(`peer.mjs: ${c.cells} cells listed, ${c.records} records, ${c.located} located\n`);
  }
  await run(`
    COPY (SELECT idnumber, ix AS GridX, iy AS GridY,
                 ${lists.map(({ name, list }) => `list_avg(${list}) AS ${ident(name)}`).join(', ')}
          FROM located)
    TO ${lit(path.join(out, 'summary.csv'))} (HEADER)`);
  const months = Array.from({ length: MONTHS }, (_, i) => i + 1);
  for (const { name, list } of lists) {
    await run(`
      COPY (SELECT idnumber AS id, y_in AS YY_in, m_in AS MM_in, y_out AS YY_out, m_out AS MM_out,
                   ${months.map((i) => `${list}[${i}] AS t${i}`).join(', ')}
            FROM located)
      TO ${lit(path.join(out, `${name}.csv`))} (HEADER)`);
  }
  con.closeSync();
  db.closeSync();
}

main().catch((e) => {
  process.stderr.write(`peer.mjs: ${e.message}\n`);
  process.exit(2);
});
